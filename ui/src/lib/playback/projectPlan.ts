// Turns the open project document into the mix plan a native project player plays: the base
// sound (an embedded track, a stem, the custom voice-over pair), the placed takes, gains and
// frames. Also the small active-mix rules that the audio tab and the previews share.
import type { AudioMix, AudioStem, MixEntry, MixSource, ProjectDocument, RoleMask, Take } from '../document/types';
import type { EnvelopePoint, ProjectPlan, ProjectSource } from './nativeTypes';
import { analyseVoiceOverMask } from './voiceOverMask';

export class PlanError extends Error {}

export const PLAN_MESSAGES = {
	config: 'Configuration du plan audio invalide.',
	position: 'Position audio invalide.',
	unprepared: 'Ce média audio n’a pas été préparé pour ce projet.',
	meMissing: 'La piste musique et effets choisie est indisponible. Préparez-la avant la lecture.',
	meElsewhere:
		'La piste musique et effets de ce projet est sur un autre ordinateur. Séparez les voix sur ce poste ou choisissez la VO comme base.',
	unprobed: 'Sondez les pistes du média avant la lecture native.',
	stem: 'La piste audio choisie est indisponible. Préparez-la ou choisissez une autre piste.',
	embedded: 'La piste embarquée choisie est indisponible.',
	gain: 'Gain audio invalide.',
	take: 'Réglage de prise audio invalide.',
	volume: 'Volume audio invalide.'
} as const;

// --- active mix rules -----------------------------------------------------------------------

const usable = (s: AudioStem | undefined): s is AudioStem => !!s && s.status === 'ready' && !!s.filePath;

export function musicAndEffectsStem(stems: readonly AudioStem[]): AudioStem | null {
	return stems.find((s) => s.kind === 'instrumental' && usable(s)) ?? stems.find((s) => s.kind === 'center-cut' && usable(s)) ?? null;
}

export function defaultEmbeddedTrack(doc: ProjectDocument): { audioIndex: number } | null {
	const tracks = doc.video?.videoInfo?.audioTracks ?? [];
	return tracks.find((t) => t.default) ?? tracks[0] ?? null;
}

export function effectiveFirstSource(doc: ProjectDocument, mix: AudioMix | null | undefined = doc.audio?.activeMix): MixSource | null {
	const first = mix?.entries?.[0]?.source;
	if (first) return first;
	const track = defaultEmbeddedTrack(doc);
	return track ? { kind: 'embedded', audioIndex: track.audioIndex } : null;
}

export function mixPlaysDefaultTrack(doc: ProjectDocument, mix: AudioMix | null | undefined = doc.audio?.activeMix): boolean {
	const entries = mix?.entries ?? [];
	if (entries.length === 0) return true;
	if (entries.length !== 1 || entries[0].source.kind !== 'embedded') return false;
	const track = defaultEmbeddedTrack(doc);
	return !!track && entries[0].source.audioIndex === track.audioIndex;
}

export function isCustomVoiceOverMix(mix: AudioMix | null | undefined): boolean {
	const e = mix?.entries ?? [];
	return e.length === 2 && e[0].source.kind === 'stem' && e[1].source.kind === 'stem' && !!e[1].roleMask;
}

/** The ready voice and instrumental stems of one source, both with files, or null. */
export function customVoiceOverPair(stems: readonly AudioStem[]): { voice: AudioStem; instrumental: AudioStem } | null {
	for (const voice of stems) {
		if (voice.kind !== 'voice' || !usable(voice)) continue;
		const instrumental = stems.find((s) => s.kind === 'instrumental' && usable(s) && s.sourceId === voice.sourceId);
		if (instrumental) return { voice, instrumental };
	}
	return null;
}

export function customVoiceOverMix(stems: readonly AudioStem[], mask: RoleMask): AudioMix | null {
	const pair = customVoiceOverPair(stems);
	if (!pair) return null;
	return {
		entries: [
			{ source: { kind: 'stem', stemId: pair.instrumental.id }, gain: 1 },
			{ source: { kind: 'stem', stemId: pair.voice.id }, gain: 1, roleMask: { mutedRoleIds: [...mask.mutedRoleIds], overlap: mask.overlap } }
		]
	};
}

/** Stems a mix needs: the ids of its stem entries. */
function mixStemIds(mix: AudioMix | null | undefined): string[] {
	return (mix?.entries ?? []).flatMap((e) => (e.source.kind === 'stem' ? [e.source.stemId] : []));
}

export function mixSignature(mix: AudioMix | null | undefined): string {
	return JSON.stringify(
		(mix?.entries ?? []).map((e) => [
			e.source.kind,
			e.source.kind === 'embedded' ? e.source.audioIndex : e.source.stemId,
			Math.round(e.gain * 1000) / 1000,
			e.roleMask ? [[...e.roleMask.mutedRoleIds].sort(), e.roleMask.overlap] : null
		])
	);
}

/** The mix to keep after the stems changed. */
function mixAfterStemsChange(mix: AudioMix | null | undefined, stems: readonly AudioStem[]): AudioMix {
	const current = mix ?? { entries: [] };
	if (isCustomVoiceOverMix(current)) {
		const rebuilt = customVoiceOverMix(stems, current.entries[1].roleMask as RoleMask);
		if (!rebuilt) return { entries: [] };
		return mixSignature(rebuilt) === mixSignature(current) ? current : rebuilt;
	}
	const ids = new Set(stems.map((s) => s.id));
	return mixStemIds(current).every((id) => ids.has(id)) ? current : { entries: [] };
}

/** Playlist name of the HLS audio rendition that carries a mix. */
export function renditionForMix(doc: ProjectDocument, mix: AudioMix | null | undefined = doc.audio?.activeMix): string {
	const source = isCustomVoiceOverMix(mix)
		? (() => {
				const t = defaultEmbeddedTrack(doc);
				return t ? ({ kind: 'embedded', audioIndex: t.audioIndex } as MixSource) : null;
			})()
		: effectiveFirstSource(doc, mix);
	if (source?.kind === 'stem') return `output_stem_${source.stemId}.m3u8`;
	return `output_emb_${source?.kind === 'embedded' ? source.audioIndex : 0}.m3u8`;
}

export const activeMixHelpers = {
	effectiveFirstSource,
	mixPlaysDefaultTrack,
	isCustomVoiceOverMix,
	customVoiceOverPair,
	customVoiceOverMix,
	mixStemIds,
	mixSignature,
	mixAfterStemsChange,
	musicAndEffectsStem,
	renditionForMix
};

// --- takes ----------------------------------------------------------------------------------

export interface PlacedTake {
	id: string;
	roleId: string;
	filePath: string;
	delayMs: number;
	trimMs: number;
	durationMs: number;
	sourceDurationMs: number;
	gain: number;
	pan: number;
}

export function placeTake(take: Take, role: { gain?: number; pan?: number } | undefined, master: number): PlacedTake {
	const s = Math.round(Math.max(0, take.trimStart ?? 0) * 1000);
	const e = Math.round(Math.max(0, take.trimEnd ?? 0) * 1000);
	const a = Math.round((take.anchorTime + take.offset) * 1000) + s;
	const trimMs = s + Math.max(0, -a);
	const durationMs = e === 0 ? 0 : Math.max(50, Math.round((take.duration - (take.trimEnd ?? 0)) * 1000) - trimMs);
	const pan = role?.pan ?? 0;
	return {
		id: take.id,
		roleId: take.roleId,
		filePath: take.filePath,
		delayMs: Math.max(0, a),
		trimMs,
		durationMs,
		sourceDurationMs: Math.round(take.duration * 1000),
		gain: take.gain * (role?.gain ?? 1) * master,
		pan: Number.isFinite(pan) ? Math.min(1, Math.max(-1, pan)) : 0
	};
}

export function takesMix(doc: ProjectDocument): { mixBase: 'vo' | 'me'; takes: PlacedTake[] } {
	const d = doc.dubbing;
	if (!d) return { mixBase: 'vo', takes: [] };
	const master = d.master?.gain ?? 1;
	const roleMix = d.roleMix ?? {};
	const soloed = Object.values(roleMix).some((r) => r.solo);
	const byId = new Map(d.takes.map((t) => [t.id, t]));
	const placed: PlacedTake[] = [];
	for (const takeId of Object.values(d.selectedTakeByPhrase ?? {})) {
		const take = byId.get(takeId);
		if (!take) continue;
		const role = roleMix[take.roleId];
		if (role?.muted || (soloed && !role?.solo)) continue;
		placed.push(placeTake(take, role, master));
	}
	placed.sort((a, b) => a.delayMs - b.delayMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
	return { mixBase: d.mixBase === 'me' ? 'me' : 'vo', takes: placed };
}

// --- the plan -------------------------------------------------------------------------------

export interface PlanOptions {
	generation: number;
	sampleRate: number;
	mediaKeys: Map<string, string> | Record<string, string>;
	cloud?: boolean;
	cloudStemIds?: readonly string[];
	includeTakes?: boolean;
	reference?: 'dubbing' | 'active';
	mutedTakeIds?: readonly string[];
	missingFiles?: readonly string[];
}

export interface MissingSummary {
	mix: boolean;
	takes: number;
}

function keyOf(map: PlanOptions['mediaKeys'], path: string): string {
	const key = map instanceof Map ? map.get(path) : Object.prototype.hasOwnProperty.call(map, path) ? map[path] : undefined;
	if (key === undefined) throw new PlanError(PLAN_MESSAGES.unprepared);
	return key;
}

function stemMissingLocally(stem: AudioStem | undefined, missing: Set<string>): boolean {
	return !!stem && (!stem.filePath || missing.has(stem.filePath));
}

export function missingMediaSummary(
	doc: ProjectDocument,
	options: Pick<PlanOptions, 'reference' | 'mutedTakeIds' | 'missingFiles' | 'cloud' | 'cloudStemIds'>
): MissingSummary {
	const missing = new Set(options.missingFiles ?? []);
	const stems = doc.audio?.stems ?? [];
	const muted = new Set(options.mutedTakeIds ?? []);
	const online = new Set(options.cloudStemIds ?? []);
	// A stem played from the cloud is not missing: it is heard.
	const mix =
		options.reference !== 'dubbing' &&
		!options.cloud &&
		(doc.audio?.activeMix?.entries ?? []).some((e) => {
			if (e.source.kind !== 'stem') return false;
			const id = e.source.stemId;
			return !online.has(id) && stemMissingLocally(stems.find((s) => s.id === id), missing);
		});
	const takes = takesMix(doc).takes.filter((t) => !muted.has(t.id) && missing.has(t.filePath)).length;
	return { mix, takes };
}

export function buildProjectPlan(doc: ProjectDocument, o: PlanOptions): ProjectPlan {
	const speed = doc.video?.playbackSpeed ?? 1;
	const rate = o.sampleRate;
	if (
		!Number.isSafeInteger(o.generation) ||
		o.generation <= 0 ||
		!Number.isInteger(rate) ||
		rate < 8000 ||
		rate > 384000 ||
		!Number.isFinite(speed) ||
		speed < 0.05 ||
		speed > 4 ||
		Math.abs(rate * speed - Math.round(rate * speed)) > 1e-6
	)
		throw new PlanError(PLAN_MESSAGES.config);
	const frames = (t: number): number => {
		if (!Number.isFinite(t) || t < 0) throw new PlanError(PLAN_MESSAGES.position);
		const f = Math.round((t * rate) / speed);
		if (!Number.isSafeInteger(f)) throw new PlanError(PLAN_MESSAGES.position);
		return f;
	};
	const stems = doc.audio?.stems ?? [];
	const missing = new Set(o.missingFiles ?? []);
	const cloudStems = new Set(o.cloudStemIds ?? []);
	const fromCloud = (stem: AudioStem) => !!o.cloud || cloudStems.has(stem.id);
	const tracks = doc.video?.videoInfo?.audioTracks;
	const timelineDuration = doc.timeline?.totalDuration ?? 0;

	let entries: MixEntry[];
	if (o.reference === 'dubbing') {
		entries = [];
		if (doc.dubbing?.mixBase === 'me') {
			const me = musicAndEffectsStem(stems);
			if (!me) throw new PlanError(PLAN_MESSAGES.meMissing);
			if (missing.has(me.filePath) && !fromCloud(me)) throw new PlanError(PLAN_MESSAGES.meElsewhere);
			entries = [{ source: { kind: 'stem', stemId: me.id }, gain: 1 }];
		}
	} else {
		entries = doc.audio?.activeMix?.entries ?? [];
		const anyMissing = entries.some((e) => {
			if (e.source.kind !== 'stem') return false;
			const id = e.source.stemId;
			const stem = stems.find((s) => s.id === id);
			return stemMissingLocally(stem, missing) && !(stem && fromCloud(stem));
		});
		if (anyMissing) entries = [];
	}
	if (doc.video?.source?.path && !tracks && entries.length === 0) throw new PlanError(PLAN_MESSAGES.unprobed);
	if (entries.length === 0) {
		const t = defaultEmbeddedTrack(doc);
		if (t) entries = [{ source: { kind: 'embedded', audioIndex: t.audioIndex }, gain: 1 }];
	}

	const sources: ProjectSource[] = entries.map((entry, i) => {
		let mediaKey: string;
		let audioIndex = 0;
		let length: number;
		if (entry.source.kind === 'stem') {
			const id = entry.source.stemId;
			const stem = stems.find((s) => s.id === id);
			const cloud = !!stem && fromCloud(stem);
			if (!stem || stem.status !== 'ready' || (!stem.filePath && !cloud)) throw new PlanError(PLAN_MESSAGES.stem);
			mediaKey = cloud ? `cloud:output_stem_${stem.id}.m3u8` : keyOf(o.mediaKeys, stem.filePath);
			const source = doc.audio?.sources?.find((s) => s.id === stem.sourceId);
			length = source?.duration || doc.video?.source?.duration || timelineDuration;
		} else {
			const index = entry.source.audioIndex;
			if (!(tracks ?? []).some((t) => t.audioIndex === index)) throw new PlanError(PLAN_MESSAGES.embedded);
			if (o.cloud) {
				mediaKey = `cloud:output_emb_${index}.m3u8`;
				audioIndex = 0;
			} else {
				mediaKey = keyOf(o.mediaKeys, doc.video?.source?.path ?? '');
				audioIndex = index;
			}
			length = doc.video?.source?.duration || timelineDuration;
		}
		if (!Number.isFinite(entry.gain) || entry.gain < 0) throw new PlanError(PLAN_MESSAGES.gain);
		const source: ProjectSource = {
			id: `base:${i}`,
			mediaKey,
			audioIndex,
			startFrame: 0,
			sourceStartFrame: 0,
			frameCount: frames(length),
			gain: entry.gain,
			pan: 0,
			preservePitch: true
		};
		if (entry.roleMask) {
			const { points } = analyseVoiceOverMask(doc.phrases ?? [], entry.roleMask, timelineDuration);
			if (points.length > 0) source.envelope = points;
		}
		return source;
	});

	if (o.includeTakes !== false) {
		const muted = new Set(o.mutedTakeIds ?? []);
		for (const t of takesMix(doc).takes) {
			if (muted.has(t.id) || missing.has(t.filePath)) continue;
			const available = Math.max(0, t.sourceDurationMs - t.trimMs);
			const length = t.durationMs > 0 ? Math.min(t.durationMs, available) : available;
			if (length === 0) continue;
			if (!Number.isFinite(t.gain) || t.gain < 0 || !Number.isFinite(t.pan)) throw new PlanError(PLAN_MESSAGES.take);
			sources.push({
				id: `take:${t.id}`,
				mediaKey: keyOf(o.mediaKeys, t.filePath),
				audioIndex: 0,
				startFrame: frames(t.delayMs / 1000),
				sourceStartFrame: frames(t.trimMs / 1000),
				frameCount: frames(length / 1000),
				gain: t.gain,
				pan: t.pan,
				preservePitch: false
			});
		}
	}
	const volume = doc.video?.volume ?? 100;
	if (!Number.isFinite(volume)) throw new PlanError(PLAN_MESSAGES.volume);
	return {
		generation: o.generation,
		projectId: doc.metadata.id,
		sampleRate: rate,
		speed,
		durationFrames: frames(timelineDuration),
		masterGain: Math.min(100, Math.max(0, volume)) / 100,
		muted: !!doc.video?.isMuted,
		sources
	};
}

/** Each base source's envelope (null when it has none). */
export function envelopeView(plan: ProjectPlan): Map<string, EnvelopePoint[] | null> {
	return new Map(plan.sources.filter((s) => s.id.startsWith('base:')).map((s) => [s.id, s.envelope ?? null]));
}

/** The plan without envelopes, master gain or mute: what decides a full re-send. */
export function planShape(plan: ProjectPlan): string {
	return JSON.stringify({
		...plan,
		masterGain: 1,
		muted: false,
		sources: plan.sources.map((s) => {
			const { envelope: _e, ...rest } = s;
			void _e;
			return rest;
		})
	});
}

const MISSING_NOTICES = {
	mixCloud: 'Piste séparée pas encore en ligne et absente de ce poste : la piste embarquée de la vidéo est lue à la place.',
	mix: 'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo est lue à la place.',
	oneTake: 'Une prise est introuvable sur ce poste : elle n’est pas lue.',
	takes: (n: number) => `${n} prises sont introuvables sur ce poste : elles ne sont pas lues.`
};

/** The information notice for a missing-media summary, or null when nothing is missing. */
export function missingNotice(summary: MissingSummary, cloudProject: boolean): string | null {
	const parts: string[] = [];
	if (summary.mix) parts.push(cloudProject ? MISSING_NOTICES.mixCloud : MISSING_NOTICES.mix);
	if (summary.takes === 1) parts.push(MISSING_NOTICES.oneTake);
	else if (summary.takes > 1) parts.push(MISSING_NOTICES.takes(summary.takes));
	return parts.length ? parts.join(' ') : null;
}
