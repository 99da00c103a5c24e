// The one record of the running video export. The engine's callbacks become patches here; each
// update replaces the whole record, so a reader never sees half of one.
import { derived, get, writable, type Readable } from 'svelte/store';
import { encoderLabel, formatSize, formatSpeed } from './format';
import { averageSpeed, displayedPercent, fileLabel, overallPercent } from './progress';
import type { EncoderStats, ExportPlan, JobPatch, Phase, RunningExport, RunSummary, VideoExportJobState, VideoExportResult } from './types';

const MAXIMIZED_KEY = 'velmaris.videoExportMaximized';
const MAX_JOURNAL = 20;
const MAX_SPEED_SAMPLES = 240;

function readMaximized(): boolean {
	try {
		return globalThis.localStorage?.getItem(MAXIMIZED_KEY) !== '0';
	} catch {
		return true;
	}
}

function initial(): VideoExportJobState {
	return {
		active: null,
		lastResult: null,
		lastError: null,
		lastRunSummary: null,
		justCompleted: 0,
		maximized: readMaximized(),
		resultViewOpen: false
	};
}

export const videoExportJob = writable<VideoExportJobState>(initial());

/** What the status bar reads of the video export: the running one with its shown percentage, and the last failure. */
export interface VideoExportState {
	active: (RunningExport & { displayedPercent: number }) | null;
	lastError: string | null;
}

export const videoExportState: Readable<VideoExportState> = derived(videoExportJob, (s) => ({
	active: s.active ? { ...s.active, displayedPercent: displayedPercent(s.active) } : null,
	lastError: s.lastError
}));

const noPhaseTimes = (): Record<Phase, number> => ({ audio: 0, prerender: 0, downscaling: 0, encoding: 0, finalizing: 0 });

function journal(a: RunningExport, now: number, text: string): RunningExport['journal'] {
	return [{ at: now - a.startedAt, text }, ...a.journal].slice(0, MAX_JOURNAL);
}

function updateActive(fn: (a: RunningExport) => RunningExport): void {
	videoExportJob.update((s) => (s.active ? { ...s, active: fn(s.active) } : s));
}

export function startVideoExportJob(projectId: string, projectName: string, startedAt: number): void {
	const active: RunningExport = {
		projectId,
		projectName,
		startedAt,
		phase: 'prerender',
		phaseSince: startedAt,
		phaseTimes: noPhaseTimes(),
		currentFrame: 0,
		totalFrames: 0,
		currentFile: 0,
		totalFiles: 0,
		prerenderTile: 0,
		prerenderTiles: 0,
		currentChunk: 0,
		totalChunks: 0,
		downscaleRatio: 0,
		audioRatio: 0,
		currentLoopLabel: null,
		cancelling: false,
		plan: null,
		audioDone: false,
		chunked: false,
		prerenderUnitsDone: 0,
		encoder: null,
		stats: { fps: null, speed: null, totalSize: null },
		bytesDone: 0,
		fileBytesStart: 0,
		speedSamples: [],
		fileStates: [],
		journal: [{ at: 0, text: 'Export lancé' }],
		percentFloor: 0
	};
	videoExportJob.update((s) => ({ ...s, active, lastError: null, lastResult: null, lastRunSummary: null, resultViewOpen: false }));
}

export function setVideoExportPlan(plan: ExportPlan): void {
	updateActive((a) => ({ ...a, plan, fileStates: plan.files.map(() => ({ state: 'pending' as const, bytes: 0 })) }));
}

export function setVideoExportEncoder(name: string, now: number): void {
	updateActive((a) => ({
		...a,
		encoder: name,
		journal: a.encoder === null ? journal(a, now, `Encodeur ${encoderLabel(name)} démarré`) : a.journal
	}));
}

export function requestVideoExportCancel(now: number): void {
	updateActive((a) => ({ ...a, cancelling: true, journal: journal(a, now, 'Annulation demandée') }));
}

/** The statistics a patch actually carries (null and undefined fields left out). */
function knownStats(stats: JobPatch['stats']): { [K in keyof EncoderStats]?: number } {
	const known: { [K in keyof EncoderStats]?: number } = {};
	for (const key of ['fps', 'speed', 'totalSize'] as const) {
		const v = stats?.[key];
		if (typeof v === 'number') known[key] = v;
	}
	return known;
}

/** Merges the engine's counters, phase and statistics into the running record. */
export function updateVideoExportJob(patch: JobPatch, now: number): void {
	updateActive((old) => {
		const { stats: patchStats, ...counters } = patch;
		// The engine sends null for what it does not know this time; that keeps the last known value.
		const stats = knownStats(patchStats);
		let a: RunningExport = { ...old, ...counters, stats: { ...old.stats, ...stats } };
		// Phase change: the old phase's time is closed.
		if (patch.phase !== undefined && patch.phase !== old.phase) {
			a.phaseTimes = { ...a.phaseTimes, [old.phase]: a.phaseTimes[old.phase] + Math.max(0, now - old.phaseSince) };
			a.phaseSince = now;
			if (old.phase === 'audio') {
				a.audioDone = true;
				a.journal = journal(a, now, 'Mix de la VO personnalisée prêt');
			}
			if (patch.phase === 'finalizing') a.journal = journal(a, now, `Assemblage des ${a.totalChunks} morceaux`);
		}
		if (a.totalChunks > 1) a.chunked = true;
		// A band has just been fully painted.
		const wasComplete = old.prerenderTiles > 0 && old.prerenderTile >= old.prerenderTiles;
		const isComplete = a.prerenderTiles > 0 && a.prerenderTile >= a.prerenderTiles;
		if (patch.prerenderTile !== undefined && isComplete && !wasComplete) {
			a.prerenderUnitsDone += 1;
			const files = a.plan?.files.length ?? a.totalFiles;
			const text =
				files > 1
					? `Bande prête : ${fileLabel(a, a.currentFile - 1)}`
					: a.chunked
						? `Bande prête, morceau ${a.currentChunk} sur ${a.totalChunks}`
						: a.prerenderTiles > 0
							? `Bande prête, ${a.prerenderTiles} tuiles`
							: 'Bande prête';
			a.journal = journal(a, now, text);
		}
		// A new file or a new chunk: the last one's bytes are counted.
		const newFile = old.currentFile >= 1 && a.currentFile > old.currentFile;
		const newChunk = !newFile && old.currentChunk >= 1 && a.currentChunk > old.currentChunk;
		if (newFile || newChunk) {
			a.bytesDone += old.stats.totalSize ?? 0;
			// The last file's figures are not the new one's: only what this patch knows remains.
			a.stats = { fps: null, speed: null, totalSize: null, ...stats };
			if (newFile) {
				const i = old.currentFile - 1;
				const bytes = a.bytesDone - a.fileBytesStart;
				a.fileStates = a.fileStates.map((f, k) => (k === i ? { state: 'done' as const, bytes } : f));
				a.fileBytesStart = a.bytesDone;
				a.journal = journal(a, now, `Fichier terminé : ${fileLabel(a, i)}, ${formatSize(bytes)}`);
			}
		}
		const cur = a.currentFile - 1;
		if (a.fileStates[cur]?.state === 'pending') a.fileStates = a.fileStates.map((f, k) => (k === cur ? { ...f, state: 'active' as const } : f));
		if (stats.speed !== undefined) {
			let samples = [...a.speedSamples, { t: now - a.startedAt, speed: stats.speed }];
			if (samples.length > MAX_SPEED_SAMPLES) samples = samples.filter((_s, k) => k % 2 === 0);
			a.speedSamples = samples;
		}
		a = { ...a, percentFloor: Math.max(old.percentFloor, overallPercent(a)) };
		return a;
	});
}

const countText = (r: number) => `${r} ${r > 1 ? 'fichiers enregistrés' : 'fichier enregistré'}`;

function closeRun(a: RunningExport, result: VideoExportResult, now: number): { active: RunningExport; summary: RunSummary } {
	const r = result.files.length;
	const planned = a.plan?.files.length ?? Math.max(1, a.totalFiles);
	const interrupted = r < planned;
	const several = planned > 1;
	let run: RunningExport = {
		...a,
		phaseTimes: { ...a.phaseTimes, [a.phase]: a.phaseTimes[a.phase] + Math.max(0, now - a.phaseSince) },
		phaseSince: now
	};
	const avgSpeed = averageSpeed(a, now);
	const lastSize = a.stats.totalSize ?? 0;
	run.stats = { fps: null, speed: null, totalSize: null };
	if (r >= a.currentFile) {
		run.bytesDone += lastSize;
		const i = a.currentFile - 1;
		const bytes = run.bytesDone - run.fileBytesStart;
		run.fileStates = run.fileStates.map((f, k) => (k === i ? { state: 'done' as const, bytes } : f));
		if (several && i >= 0) run.journal = journal(run, now, `Fichier terminé : ${fileLabel(run, i)}, ${formatSize(bytes)}`);
	} else {
		run.bytesDone = run.fileBytesStart;
		run.currentFile = r + 1;
		run.currentFrame = 0;
		run.fileStates = run.fileStates.map((f, k) => (k >= r ? { state: 'pending' as const, bytes: 0 } : f));
	}
	if (interrupted) run.journal = journal(run, now, `Export interrompu, ${countText(r)}`);
	else if (several) run.journal = journal(run, now, countText(r));
	else {
		run.journal = journal(run, now, avgSpeed !== null ? `Encodage terminé, ${formatSpeed(avgSpeed)} en moyenne` : 'Encodage terminé');
		run.journal = journal(run, now, 'Fichier enregistré');
	}
	run = { ...run };
	const summary: RunSummary = {
		plan: run.plan,
		phaseTimes: run.phaseTimes,
		elapsedMs: Math.max(0, now - run.startedAt),
		avgSpeed,
		encoder: run.encoder,
		totalBytes: run.bytesDone > 0 ? run.bytesDone : null,
		videoSeconds: result.files.reduce((s, f) => s + (Number.isFinite(f.durationSec) ? f.durationSec : 0), 0),
		filesWritten: r,
		interrupted,
		chunked: run.chunked || run.totalChunks > 1,
		tiles: run.prerenderTiles,
		speedSamples: run.speedSamples,
		journal: run.journal
	};
	return { active: run, summary };
}

export function finishVideoExportJob(result: VideoExportResult | null, now: number): void {
	videoExportJob.update((s) => {
		const files = result?.files ?? [];
		const summary = files.length > 0 && s.active && result ? closeRun(s.active, result, now).summary : null;
		return {
			...s,
			active: null,
			lastResult: result,
			lastRunSummary: summary,
			resultViewOpen: files.length > 0 && s.maximized,
			justCompleted: s.justCompleted + (files.length > 0 ? 1 : 0)
		};
	});
}

export function failVideoExportJob(text: string): void {
	videoExportJob.update((s) => ({ ...s, active: null, resultViewOpen: false, lastError: text, lastRunSummary: null }));
}

export function openVideoExportResult(): void {
	videoExportJob.update((s) => (s.lastResult ? { ...s, resultViewOpen: true } : s));
}

export function closeVideoExportResult(): void {
	videoExportJob.update((s) => ({ ...s, resultViewOpen: false, lastResult: null, lastRunSummary: null }));
}

export function clearVideoExportError(): void {
	videoExportJob.update((s) => ({ ...s, lastError: null }));
}

export function clearVideoExportResult(): void {
	videoExportJob.update((s) => ({ ...s, lastResult: null, lastRunSummary: null }));
}

export function setVideoExportMaximized(maximized: boolean): void {
	try {
		globalThis.localStorage?.setItem(MAXIMIZED_KEY, maximized ? '1' : '0');
	} catch {
		// storage unavailable: the choice lasts for this session
	}
	videoExportJob.update((s) => ({ ...s, maximized }));
}

export function videoExportRunning(): boolean {
	return get(videoExportJob).active !== null;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		videoExportJob.set(initial());
	}
};
