// Names of audio tracks across the interface, the audio tab's track list, and the audio a preview
// plays for a project (with its native plan).
import type { AudioMix, AudioStem, AudioTrackInfo, MixEntry, MixSource, ProjectDocument, Role } from '../document/types';
import type { ProjectPlan } from './nativeTypes';
import {
	PlanError,
	buildProjectPlan,
	customVoiceOverPair,
	defaultEmbeddedTrack,
	effectiveFirstSource,
	isCustomVoiceOverMix,
	mixPlaysDefaultTrack,
	renditionForMix
} from './projectPlan';

const NO_LANGUAGE = new Set(['und', 'unknown', 'none', 'zxx', 'mis', 'mul']);
const ORIGINAL_AUDIO = "Audio d'origine";

/** An embedded track's own label; `inList` adds "Original · " to anything but "Audio d'origine". */
export function embeddedTrackLabel(track: AudioTrackInfo, trackCount: number, inList = false): string {
	const raw = (track.language ?? '').trim().toLowerCase();
	const lang = raw && !NO_LANGUAGE.has(raw) ? raw.toUpperCase() : '';
	const title = (track.title ?? '').trim();
	const label =
		lang && title ? `${lang} · ${title}` : title || lang || (trackCount === 1 ? ORIGINAL_AUDIO : `Piste ${track.audioIndex + 1}`);
	return inList && label !== ORIGINAL_AUDIO ? `Original · ${label}` : label;
}

const STEM_LABELS: Record<string, string> = {
	voice: 'Voix',
	instrumental: 'Sans voix (M&E)',
	'center-cut': 'Sans voix (canal central)',
	fx: 'Effets',
	other: 'Autre piste'
};
const STEM_ORDER = ['voice', 'instrumental', 'center-cut', 'fx', 'other'];

export function stemKindLabel(kind: string): string {
	return STEM_LABELS[kind] ?? kind;
}

function channelsText(n: number | undefined): string | null {
	if (!n || !Number.isFinite(n)) return null;
	return n === 1 ? 'mono' : n === 2 ? 'stéréo' : `${n} canaux`;
}

export function sampleRateText(hz: number | undefined): string | null {
	if (!hz || !Number.isFinite(hz)) return null;
	const k = hz / 1000;
	return `${Number.isInteger(k) ? k : k.toFixed(1).replace('.', ',')} kHz`;
}

const join = (parts: Array<string | null | undefined>) => parts.filter((p): p is string => !!p).join(' · ') || null;

export type TrackAction = { kind: 'download'; stemId: string } | { kind: 'remove-stem'; stemId: string } | { kind: 'remove'; sourceId: string };

export interface TrackEntry {
	key: string;
	ref: MixSource;
	label: string;
	origin: 'integrated' | 'generated' | 'imported';
	detail: string | null;
	actions: TrackAction[];
}

export const ORIGIN_LABELS = { integrated: 'intégrée', generated: 'générée', imported: 'importée' } as const;

export function trackList(doc: ProjectDocument): TrackEntry[] {
	const tracks = doc.video?.videoInfo?.audioTracks ?? [];
	const stems = doc.audio?.stems ?? [];
	const sources = doc.audio?.sources ?? [];
	const out: TrackEntry[] = tracks.map((t) => ({
		key: `embedded:${t.audioIndex}`,
		ref: { kind: 'embedded', audioIndex: t.audioIndex },
		label: embeddedTrackLabel(t, tracks.length, true),
		origin: 'integrated',
		detail: join([channelsText(t.channels), t.codec ? t.codec.toUpperCase() : null]),
		actions: []
	}));
	const detailOf = (s: AudioStem) => {
		const src = sources.find((x) => x.id === s.sourceId);
		return join([channelsText(src?.channels), sampleRateText(src?.sampleRate)]);
	};
	const generated = stems
		.filter((s) => s.status === 'ready' && !!s.filePath && s.kind !== 'original' && s.kind !== 'imported')
		.sort((a, b) => rank(a.kind) - rank(b.kind));
	for (const s of generated) {
		let label = stemKindLabel(s.kind);
		if (s.kind === 'center-cut' && tracks.length > 1) {
			const t = tracks.find((x) => x.audioIndex === s.audioIndex);
			if (t) label += ` · ${embeddedTrackLabel(t, tracks.length)}`;
		}
		const actions: TrackAction[] = [{ kind: 'download', stemId: s.id }];
		if (s.kind === 'center-cut') actions.push({ kind: 'remove-stem', stemId: s.id });
		out.push({ key: `stem:${s.id}`, ref: { kind: 'stem', stemId: s.id }, label, origin: 'generated', detail: detailOf(s), actions });
	}
	for (const s of stems.filter((x) => x.kind === 'imported')) {
		const src = sources.find((x) => x.id === s.sourceId);
		out.push({
			key: `stem:${s.id}`,
			ref: { kind: 'stem', stemId: s.id },
			label: src?.name || 'Piste importée',
			origin: 'imported',
			detail: detailOf(s),
			actions: [{ kind: 'remove', sourceId: s.sourceId }]
		});
	}
	return out;
}

function rank(kind: string): number {
	const i = STEM_ORDER.indexOf(kind);
	return i < 0 ? STEM_ORDER.length : i;
}

/** The key of the active entry of the list, or null while a custom voice-over plays. */
export function activeTrackKey(doc: ProjectDocument): string | null {
	if (isCustomVoiceOverMix(doc.audio?.activeMix)) return null;
	const s = effectiveFirstSource(doc);
	if (!s) return null;
	return s.kind === 'embedded' ? `embedded:${s.audioIndex}` : `stem:${s.stemId}`;
}

export function customVoiceOverLabel(mutedRoleIds: readonly string[], roles: readonly Role[]): string {
	const names = mutedRoleIds.map((id) => roles.find((r) => r.id === id)?.name).filter((n): n is string => !!n);
	if (names.length === 0) return 'VO personnalisée';
	if (names.length <= 2) return `VO personnalisée (sans ${names.join(', ')})`;
	return `VO personnalisée (sans ${names[0]} et ${names.length - 1} autres)`;
}

export function customVoiceOverAvailability(doc: ProjectDocument, nativeEngine: boolean): { available: boolean; reason: string | null } {
	if (!customVoiceOverPair(doc.audio?.stems ?? [])) return { available: false, reason: "Séparez d'abord les voix" };
	if (!nativeEngine) return { available: false, reason: 'Disponible avec le moteur audio natif' };
	return { available: true, reason: null };
}

export interface PreviewAudioChoice {
	audioRenditionFile: string | null;
	audioNativeCompatible: boolean;
	audioGain: number;
	previewAudioLabel: string;
	previewAudioUnavailable?: string;
	nativeAudio?: { plan: ProjectPlan | null; error: string | null };
}

const PREVIEW_UNAVAILABLE = 'Sélectionnez une piste audio disponible pour écouter cet aperçu.';
const PREVIEW_STEM_UNAVAILABLE = 'La piste audio sélectionnée n’est pas disponible pour cet aperçu.';

const STEM_PREVIEW_LABELS: Record<string, string> = {
	voice: 'Voix isolée',
	instrumental: 'Musique et effets (M&E)',
	'center-cut': 'Sans voix (canal central)'
};

/**
 * The audio a preview plays for a project: its active mix, or one entry; `entry` null means that
 * nothing selectable is available.
 */
export function previewAudioChoice(
	doc: ProjectDocument | null,
	entry?: MixEntry | null,
	options: { native?: boolean; cloud?: boolean } = {}
): PreviewAudioChoice {
	if (entry === null) {
		const out: PreviewAudioChoice = {
			audioRenditionFile: null,
			audioNativeCompatible: false,
			audioGain: 0,
			previewAudioLabel: 'Piste indisponible',
			previewAudioUnavailable: PREVIEW_UNAVAILABLE
		};
		if (options.native) out.nativeAudio = { plan: null, error: PREVIEW_UNAVAILABLE };
		return out;
	}
	if (!doc) return { audioRenditionFile: null, audioNativeCompatible: true, audioGain: 1, previewAudioLabel: 'Audio d’origine' };
	const mix: AudioMix = entry === undefined ? (doc.audio?.activeMix ?? { entries: [] }) : { entries: [{ ...entry, gain: 1 }] };
	const gain = doc.video?.isMuted ? 0 : Math.min(100, Math.max(0, doc.video?.volume ?? 100)) / 100;
	const tracks = doc.video?.videoInfo?.audioTracks ?? [];
	let out: PreviewAudioChoice;
	if (isCustomVoiceOverMix(mix)) {
		const defaultMix = { entries: [] };
		out = {
			audioRenditionFile: renditionForMix(doc, defaultMix),
			audioNativeCompatible: true,
			audioGain: gain,
			previewAudioLabel: customVoiceOverLabel(mix.entries[1].roleMask?.mutedRoleIds ?? [], doc.roles ?? [])
		};
	} else {
		const first = mix.entries[0]?.source ?? null;
		if (first?.kind === 'stem') {
			const stem = (doc.audio?.stems ?? []).find((s) => s.id === first.stemId);
			if (!stem || stem.status !== 'ready' || (!options.cloud && !stem.filePath)) {
				out = { audioRenditionFile: null, audioNativeCompatible: false, audioGain: 0, previewAudioLabel: 'Piste liée', previewAudioUnavailable: PREVIEW_STEM_UNAVAILABLE };
			} else {
				const label =
					stem.kind === 'imported'
						? (doc.audio?.sources ?? []).find((s) => s.id === stem.sourceId)?.name || 'Piste importée'
						: (STEM_PREVIEW_LABELS[stem.kind] ?? 'Piste liée');
				out = { audioRenditionFile: renditionForMix(doc, mix), audioNativeCompatible: false, audioGain: gain, previewAudioLabel: label };
			}
		} else if (tracks.length === 0) {
			out = { audioRenditionFile: null, audioNativeCompatible: false, audioGain: 0, previewAudioLabel: 'Vidéo sans son' };
		} else {
			const index = first?.kind === 'embedded' ? first.audioIndex : defaultEmbeddedTrack(doc)?.audioIndex;
			const track = tracks.find((t) => t.audioIndex === index) ?? tracks[0];
			out = {
				audioRenditionFile: renditionForMix(doc, mix),
				audioNativeCompatible: mixPlaysDefaultTrack(doc, mix),
				audioGain: gain,
				previewAudioLabel: track ? embeddedTrackLabel(track, tracks.length, true) : 'Audio d’origine'
			};
		}
	}
	if (options.native) {
		try {
			const previewDoc: ProjectDocument = {
				...doc,
				video: { ...doc.video, playbackSpeed: 1, volume: 100, isMuted: false },
				audio: { ...doc.audio, activeMix: mix }
			};
			const paths = [doc.video?.source?.path, ...(doc.audio?.stems ?? []).map((s) => s.filePath)].filter((p): p is string => !!p);
			const plan = buildProjectPlan(previewDoc, {
				generation: 1,
				sampleRate: 48_000,
				mediaKeys: new Map(paths.map((p) => [p, p])),
				includeTakes: false,
				cloud: options.cloud
			});
			out.nativeAudio = { plan, error: null };
		} catch (err) {
			out.nativeAudio = { plan: null, error: err instanceof PlanError ? err.message : String(err) };
		}
	}
	return out;
}
