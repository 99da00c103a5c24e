// What the range preview plays while the dialog is open: the export's own mix as a native plan,
// its label, or the reason it stays silent.
import type { ProjectPlan, ProjectSource } from '../../playback/nativeTypes';
import type { DubExportOptions, DubExportSource, ExportTake } from './types';

const PREVIEW_RATE = 48_000;

export const PREVIEW_ERRORS = {
	position: 'Position audio invalide dans le mix de doublage.',
	cloudMe: 'La base musique et effets de cet export est indisponible. Rouvrez le projet.',
	base: 'La base audio de cet export est indisponible. Rouvrez le projet.',
	take: 'Une prise de cet export est indisponible. Retrouvez son fichier avant de lire l’aperçu.',
	setting: 'Réglage de prise audio invalide.'
} as const;

export const PREVIEW_NOTES = {
	noEngine: 'Aperçu vidéo sans le mix de doublage.',
	perTake: 'Aperçu vidéo sans son : chaque prise sera exportée séparément.',
	silentVideo: 'Aperçu vidéo sans son : la vidéo sera exportée sans audio.'
} as const;

export interface PreviewAudioInput {
	options: DubExportOptions;
	source: DubExportSource;
	projectId: string;
	/** The checked roles' ids. */
	roleIds: readonly string[];
	video: { volume?: number; isMuted?: boolean } | undefined;
	nativeEngine: boolean;
	/** A cloud stream: its M&E stem id when the export's base is one (null without such a stem). */
	cloud: { meStemId: string | null } | null;
}

export type PreviewAudio =
	| { silent: true; note: string }
	| { silent: false; label: string; gain: number; plan: ProjectPlan | null; error: string | null };

class PreviewError extends Error {}

function frames(seconds: number): number {
	const f = Math.round(seconds * PREVIEW_RATE);
	if (!Number.isFinite(seconds) || seconds < 0 || !Number.isSafeInteger(f)) throw new PreviewError(PREVIEW_ERRORS.position);
	return f;
}

const length = (t: ExportTake) => {
	const rest = Math.max(0, t.sourceDurationMs - t.trimMs);
	return t.durationMs > 0 ? Math.min(t.durationMs, rest) : rest;
};

function withBase(o: DubExportOptions): boolean {
	if (o.category === 'video') return o.videoAudio === 'mix';
	if (o.category === 'audio') return o.audioContent === 'mix';
	return o.stemsIncludeBase;
}

function previewLabel(o: DubExportOptions): string {
	const label =
		o.category === 'stems'
			? `Rôles sélectionnés ensemble${o.stemsIncludeBase ? ' avec la base' : ''}`
			: withBase(o)
				? 'Mix complet du doublage'
				: 'Voix doublées seules';
	return o.loudnorm ? `${label} (avant normalisation)` : label;
}

function buildPlan(p: PreviewAudioInput): ProjectPlan {
	const { source } = p;
	const film = frames(source.durationSec);
	const sources: ProjectSource[] = [];
	if (withBase(p.options)) {
		let mediaKey: string;
		if (p.cloud) {
			if (source.baseStemPath && !p.cloud.meStemId) throw new PreviewError(PREVIEW_ERRORS.cloudMe);
			mediaKey = source.baseStemPath ? `cloud:output_stem_${p.cloud.meStemId}.m3u8` : 'cloud:output_emb_0.m3u8';
		} else {
			mediaKey = source.baseStemPath ?? source.sourcePath;
			if (!mediaKey) throw new PreviewError(PREVIEW_ERRORS.base);
		}
		sources.push({ id: 'base:0', mediaKey, audioIndex: 0, startFrame: 0, sourceStartFrame: 0, frameCount: film, gain: 1, pan: 0, preservePitch: true });
	}
	const checked = new Set(p.roleIds);
	for (const t of source.takes) {
		if (!checked.has(t.roleId)) continue;
		const len = length(t);
		if (len <= 0) continue;
		if (!t.filePath) throw new PreviewError(PREVIEW_ERRORS.take);
		if (!Number.isFinite(t.gain) || t.gain < 0 || !Number.isFinite(t.pan)) throw new PreviewError(PREVIEW_ERRORS.setting);
		sources.push({
			id: `take:${t.id}`,
			mediaKey: t.filePath,
			audioIndex: 0,
			startFrame: frames(t.delayMs / 1000),
			sourceStartFrame: frames(t.trimMs / 1000),
			frameCount: frames(len / 1000),
			gain: t.gain,
			pan: t.pan,
			preservePitch: false
		});
	}
	return { generation: 1, projectId: p.projectId, sampleRate: PREVIEW_RATE, speed: 1, durationFrames: film, masterGain: 1, muted: false, sources };
}

export function previewAudio(p: PreviewAudioInput): PreviewAudio {
	const o = p.options;
	if (!p.nativeEngine) return { silent: true, note: PREVIEW_NOTES.noEngine };
	if (o.category === 'audio' && o.audioContent === 'takes') return { silent: true, note: PREVIEW_NOTES.perTake };
	if (o.category === 'video' && o.videoAudio === 'none') return { silent: true, note: PREVIEW_NOTES.silentVideo };
	const gain = p.video?.isMuted ? 0 : Math.min(100, Math.max(0, p.video?.volume ?? 100)) / 100;
	try {
		return { silent: false, label: previewLabel(o), gain, plan: buildPlan(p), error: null };
	} catch (err) {
		if (!(err instanceof PreviewError)) throw err;
		return { silent: false, label: previewLabel(o), gain, plan: null, error: err.message };
	}
}

/** The sound properties of the range preview for what `previewAudio` decided. */
export interface PreviewSoundProps {
	nativeAudio: { plan: ProjectPlan | null; error: string | null } | null;
	nativePath: string | null;
	previewAudioLabel: string;
	previewAudioUnavailable: string | null;
	audioGain: number;
	audioNativeCompatible: boolean;
}

export function previewSoundProps(audio: PreviewAudio, media: { path: string | null; cloud: boolean }): PreviewSoundProps {
	if (audio.silent) {
		return { nativeAudio: null, nativePath: null, previewAudioLabel: '', previewAudioUnavailable: audio.note, audioGain: 0, audioNativeCompatible: false };
	}
	return {
		nativeAudio: { plan: audio.plan, error: audio.error },
		nativePath: media.cloud ? null : media.path,
		previewAudioLabel: audio.label,
		// A stream without a plan has no native player to show the error: the picture plays silent.
		previewAudioUnavailable: media.cloud && !audio.plan ? audio.error : null,
		audioGain: audio.gain,
		audioNativeCompatible: true
	};
}
