// What the transcription dialog offers to transcribe: the video's audio tracks and the project's
// ready stems, which one is chosen first, and how a portion's length reads.
import type { AudioStem, ProjectDocument } from '../document/types';
import { embeddedTrackLabel } from '../playback/trackLabels';

export interface SourceOption {
	value: string;
	label: string;
	group: 'video' | 'stem';
	audioIndex?: number;
	stemId?: string;
}

const isReady = (s: AudioStem) => s.status === 'ready' && !!s.filePath && s.kind !== 'original';

export function readyStems(doc: ProjectDocument): AudioStem[] {
	return (doc.audio?.stems ?? []).filter(isReady);
}

export function hasReadyVoice(doc: ProjectDocument | null | undefined): boolean {
	return !!doc && readyStems(doc).some((s) => s.kind === 'voice');
}

function stemLabel(doc: ProjectDocument, stem: AudioStem): string {
	switch (stem.kind) {
		case 'voice':
			return 'Voix isolée';
		case 'instrumental':
			return 'Musique & effets (M&E)';
		case 'center-cut':
			return 'Sans voix (canal central)';
		case 'imported': {
			const name = (doc.audio?.sources ?? []).find((s) => s.id === stem.sourceId)?.name;
			return name ? `Import : ${name}` : 'Piste importée';
		}
		default:
			return 'Piste liée';
	}
}

export function transcriptionSourceOptions(doc: ProjectDocument): SourceOption[] {
	const listed = doc.video?.videoInfo?.audioTracks ?? [];
	// A video whose probe lists no track is still offered by its first one.
	const tracks = listed.length > 0 || !doc.video?.source?.path ? listed : [{ audioIndex: 0 }];
	return [
		...tracks.map((t): SourceOption => ({ value: `video:${t.audioIndex}`, label: embeddedTrackLabel(t, tracks.length), group: 'video', audioIndex: t.audioIndex })),
		...readyStems(doc).map((s): SourceOption => ({ value: `stem:${s.id}`, label: stemLabel(doc, s), group: 'stem', stemId: s.id }))
	];
}

/** The entry chosen when the dialog opens: the caller's track, the voice, the first track, else track 0. */
export function preselectedSource(doc: ProjectDocument, presetAudioIndex?: number | null): string {
	if (typeof presetAudioIndex === 'number') return `video:${presetAudioIndex}`;
	const voice = readyStems(doc).find((s) => s.kind === 'voice');
	if (voice) return `stem:${voice.id}`;
	const first = doc.video?.videoInfo?.audioTracks?.[0];
	return `video:${first ? first.audioIndex : 0}`;
}

/** "{m} m {ss} s", "{s} s" below a minute, "-" for nothing. */
export function portionDurationText(seconds: number | null | undefined): string {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '-';
	const total = Math.round(seconds);
	if (total < 60) return `${total} s`;
	return `${Math.floor(total / 60)} m ${String(total % 60).padStart(2, '0')} s`;
}

export const SOURCE_LANGUAGES: ReadonlyArray<{ value: string; label: string }> = [
	{ value: 'fr', label: 'Français' },
	{ value: 'en', label: 'Anglais' },
	{ value: 'es', label: 'Espagnol' },
	{ value: 'de', label: 'Allemand' },
	{ value: 'it', label: 'Italien' },
	{ value: 'pt', label: 'Portugais' },
	{ value: 'nl', label: 'Néerlandais' },
	{ value: 'ja', label: 'Japonais' },
	{ value: 'zh', label: 'Chinois' },
	{ value: 'ko', label: 'Coréen' },
	{ value: 'ru', label: 'Russe' },
	{ value: 'ar', label: 'Arabe' }
];
