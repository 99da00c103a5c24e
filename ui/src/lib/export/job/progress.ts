// Pure views of a running video export: frames, phase fills and weights, the overall
// percentage, the estimates, the step list and the file rows.
import { frenchDurationText } from '../../text';
import { formatFps, formatShortTimecode, formatSize, formatSpeed } from './format';
import type { Phase, RunningExport, RunSummary, StepId } from './types';

const STEP_LABELS: Record<StepId, { long: string; short: string; weight: number }> = {
	audio: { long: 'Audio', short: 'Audio', weight: 0.06 },
	prerender: { long: 'Bande rythmo', short: 'Bande', weight: 0.12 },
	encoding: { long: 'Encodage', short: 'Encodage', weight: 0.76 },
	finalizing: { long: 'Assemblage', short: 'Assemblage', weight: 0.06 }
};

const COUNTED: Record<StepId, Phase[]> = {
	audio: ['audio'],
	prerender: ['prerender', 'downscaling'],
	encoding: ['encoding'],
	finalizing: ['finalizing']
};

const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));

function planFileFrames(a: RunningExport, i: number): number {
	const f = a.plan?.files[i];
	return f ? Math.ceil(Math.max(0, f.outPoint - f.inPoint) * a.plan!.fps) : 0;
}

function totalFramesOf(a: RunningExport): number {
	if (!a.plan) return a.totalFrames * Math.max(1, a.totalFiles);
	let sum = 0;
	for (let i = 0; i < a.plan.files.length; i++) sum += planFileFrames(a, i);
	return sum;
}

function framesDoneOf(a: RunningExport): number {
	if (!a.plan) return Math.max(0, a.currentFile - 1) * a.totalFrames + a.currentFrame;
	let sum = 0;
	for (let i = 0; i < a.currentFile - 1 && i < a.plan.files.length; i++) sum += planFileFrames(a, i);
	return sum + a.currentFrame;
}

function secondsEncoded(a: RunningExport): number {
	const fps = a.plan?.fps ?? 0;
	return fps > 0 ? framesDoneOf(a) / fps : 0;
}

function stepOfPhase(phase: Phase): StepId {
	return phase === 'downscaling' ? 'prerender' : phase;
}

function stepsOfRun(a: RunningExport): StepId[] {
	const steps: StepId[] = [];
	if (a.plan?.customVo) steps.push('audio');
	steps.push('prerender', 'encoding');
	if (a.chunked || a.totalChunks > 1) steps.push('finalizing');
	return steps;
}

function stepFill(a: RunningExport, step: StepId): number {
	switch (step) {
		case 'audio':
			return a.phase === 'audio' ? clamp01(a.audioRatio) : a.audioDone ? 1 : 0;
		case 'prerender': {
			const total = totalFramesOf(a);
			if (total > 0 && framesDoneOf(a) >= total) return 1;
			const current =
				a.phase === 'prerender' ? (a.prerenderTiles > 0 ? a.prerenderTile / a.prerenderTiles : 0) : a.phase === 'downscaling' ? 1 : 0;
			const units = Math.max(1, a.plan?.files.length ?? 0) * Math.max(1, a.totalChunks);
			return clamp01((a.prerenderUnitsDone + current) / units);
		}
		case 'encoding': {
			const total = totalFramesOf(a);
			return total > 0 ? clamp01(framesDoneOf(a) / total) : 0;
		}
		default:
			return 0;
	}
}

function stepState(a: RunningExport, step: StepId): 'active' | 'done' | 'pending' {
	if (stepOfPhase(a.phase) === step) return 'active';
	return stepFill(a, step) >= 1 ? 'done' : 'pending';
}

export function overallPercent(a: RunningExport): number {
	const steps = stepsOfRun(a);
	const sum = steps.reduce((s, id) => s + STEP_LABELS[id].weight, 0);
	const value = steps.reduce((s, id) => s + (STEP_LABELS[id].weight / sum) * stepFill(a, id), 0);
	return Math.min(100, Math.max(0, Math.floor(value * 100 + 1e-9)));
}

export interface PhaseSegment {
	id: StepId;
	/** The short label, for a segment too narrow for the long one. */
	label: string;
	/** Share of the bar, the run's weights summing to 1. */
	weight: number;
	fill: number;
	state: 'active' | 'done' | 'pending';
}

/** The bar of the run's phases: one segment each, as wide as its weight in this run. */
export function phaseBar(a: RunningExport): PhaseSegment[] {
	const steps = stepsOfRun(a);
	const sum = steps.reduce((s, id) => s + STEP_LABELS[id].weight, 0);
	return steps.map((id) => ({
		id,
		label: STEP_LABELS[id].short,
		weight: STEP_LABELS[id].weight / sum,
		fill: stepFill(a, id),
		state: stepState(a, id)
	}));
}

/**
 * The percentage, or null while nothing can be measured yet: no plan, no frame total and no
 * tiles to count, so a 0 would only mean "not started".
 */
export function knownPercent(a: RunningExport): number | null {
	if (!a.plan && a.totalFrames <= 0 && a.prerenderTiles <= 0 && a.phase !== 'audio') return null;
	return displayedPercent(a);
}

/** The percentage shown: it never goes back. */
export function displayedPercent(a: RunningExport): number {
	return Math.max(a.percentFloor, overallPercent(a));
}

function phaseElapsed(a: RunningExport, phases: readonly Phase[], now: number): number {
	return phases.reduce((s, p) => s + a.phaseTimes[p] + (a.phase === p ? Math.max(0, now - a.phaseSince) : 0), 0);
}

export function remainingSeconds(a: RunningExport, now: number): number | null {
	const ms = phaseElapsed(a, ['encoding'], now);
	const done = framesDoneOf(a);
	if (ms < 5000 || done <= 0) return null;
	const rate = done / (ms / 1000);
	return Math.round(Math.max(0, (totalFramesOf(a) - done) / rate));
}

export function averageSpeed(a: RunningExport, now: number): number | null {
	const secs = secondsEncoded(a);
	const encodingSec = phaseElapsed(a, ['encoding'], now) / 1000;
	return secs > 0 && encodingSec > 0 ? secs / encodingSec : null;
}

export function estimatedFinalSize(a: RunningExport): number | null {
	const total = totalFramesOf(a);
	const fraction = total > 0 ? framesDoneOf(a) / total : 0;
	const bytes = a.bytesDone + (a.stats.totalSize ?? 0);
	if (fraction >= 0.02 && bytes > 0) return bytes / fraction;
	return a.plan?.estimatedBytes ?? null;
}

export function fileLabel(a: Pick<RunningExport, 'plan'>, i: number): string {
	const f = a.plan?.files[i];
	return f?.loopLabel || f?.name || `Fichier ${i + 1}`;
}

export interface StepRow {
	id: StepId;
	label: string;
	state: 'active' | 'done' | 'pending';
	durationMs: number | null;
	detail: string;
}

const pct = (v: number) => Math.floor(clamp01(v) * 100);

function videoSecondsText(a: RunningExport): string {
	return frenchDurationText(secondsEncoded(a));
}

function stepDetail(a: RunningExport, id: StepId, state: 'active' | 'done' | 'pending'): string {
	const files = a.plan?.files.length ?? Math.max(1, a.totalFiles);
	const several = files > 1;
	switch (id) {
		case 'audio':
			return state === 'active' ? `Mix de la VO personnalisée, ${pct(a.audioRatio)} %` : state === 'done' ? 'Mix prêt' : 'Mix de la VO personnalisée';
		case 'prerender': {
			if (state === 'active') {
				if (a.phase === 'downscaling') return `Ajustement de la bande, ${pct(a.downscaleRatio)} %`;
				const base = a.prerenderTiles > 0 ? `Tuile ${a.prerenderTile} sur ${a.prerenderTiles}` : 'Préparation';
				return several ? `${base}, ${fileLabel(a, a.currentFile - 1)}` : base;
			}
			if (state === 'done') return several ? `${files} bandes prêtes` : 'Bande prête';
			return several && a.prerenderUnitsDone > 0 ? `${a.prerenderUnitsDone} sur ${files} prêtes` : 'En attente';
		}
		case 'encoding': {
			if (state === 'active') {
				if (framesDoneOf(a) <= 0 && a.stats.fps === null && a.stats.speed === null) return "Démarrage de l'encodeur…";
				const parts = [`${pct(stepFill(a, 'encoding'))} %`];
				if (a.stats.fps !== null) parts.push(formatFps(a.stats.fps));
				if (a.stats.speed !== null) parts.push(`${formatSpeed(a.stats.speed)} temps réel`);
				return parts.join(', ');
			}
			if (state === 'done') return `${videoSecondsText(a)} de vidéo`;
			return a.plan ? `${a.plan.width} × ${a.plan.height} à ${a.plan.fps} i/s` : 'En attente';
		}
		default:
			return state === 'active' ? `Assemblage des ${a.totalChunks} morceaux` : 'En attente';
	}
}

export function stepList(a: RunningExport, now: number): StepRow[] {
	return stepsOfRun(a).map((id) => {
		const state = stepState(a, id);
		const ms = phaseElapsed(a, COUNTED[id], now);
		return {
			id,
			label: STEP_LABELS[id].long,
			state,
			durationMs: state === 'pending' && ms === 0 ? null : ms,
			detail: stepDetail(a, id, state)
		};
	});
}

/** The steps of a finished run, all done. */
export function finishedSteps(s: RunSummary): StepRow[] {
	const ids: StepId[] = [];
	if (s.plan?.customVo) ids.push('audio');
	ids.push('prerender', 'encoding');
	if (s.chunked) ids.push('finalizing');
	return ids.map((id) => {
		const ms = COUNTED[id].reduce((sum, p) => sum + s.phaseTimes[p], 0);
		let detail: string;
		if (id === 'audio') detail = 'Mix prêt';
		else if (id === 'prerender') detail = s.filesWritten > 1 ? `${s.filesWritten} bandes prêtes` : s.tiles > 0 ? `${s.tiles} tuiles prêtes` : 'Bande prête';
		else if (id === 'encoding')
			detail = `${frenchDurationText(s.videoSeconds)} de vidéo${s.avgSpeed !== null ? `, ${formatSpeed(s.avgSpeed)} en moyenne` : ''}`;
		else detail = 'Morceaux assemblés';
		return { id, label: STEP_LABELS[id].long, state: 'done' as const, durationMs: ms, detail };
	});
}

export interface FileRow {
	label: string;
	range: string;
	state: 'pending' | 'active' | 'done';
	value: string;
}

export function fileRows(a: RunningExport): FileRow[] {
	const plan = a.plan;
	if (!plan) return [];
	const tcFps = plan.timecodeFps > 0 ? plan.timecodeFps : 25;
	return plan.files.map((f, i) => {
		const st = a.fileStates[i] ?? { state: 'pending', bytes: 0 };
		let value = 'En attente';
		if (st.state === 'done') value = formatSize(st.bytes);
		else if (st.state === 'active') {
			const frames = planFileFrames(a, i);
			if (a.phase === 'encoding' && frames > 0) value = `${pct(a.currentFrame / frames)} %`;
			else if (a.phase === 'audio') value = 'Audio';
			else if (a.phase === 'prerender' || a.phase === 'downscaling') value = 'Bande';
			else if (a.phase === 'encoding') value = '0 %';
			else value = 'Assemblage';
		}
		return {
			label: fileLabel(a, i),
			range: `${formatShortTimecode(f.inPoint, tcFps)} à ${formatShortTimecode(f.outPoint, tcFps)}`,
			state: st.state,
			value
		};
	});
}
