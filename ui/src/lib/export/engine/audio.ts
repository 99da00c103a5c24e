// The sound of a video export: the source's track, a stem, or a custom voice-over mix rendered
// before the picture.
import type { AudioStem, ProjectDocument } from '../../document/types';
import { analyseVoiceOverMask } from '../../playback/voiceOverMask';
import { exportBackend, type StemMix } from './backend';

const VO_NOT_READY = 'La VO personnalisée n’a pas été préparée.';

export interface AudioSource {
	kind: 'stem' | 'embedded';
	inputPath: string;
	embeddedAudioIndex: number | null;
}

const stemById = (project: ProjectDocument, id: string): AudioStem | undefined => (project.audio?.stems ?? []).find((s) => s.id === id);

/** The instrumental and voice stems of a custom voice-over mix, or null for any other mix. */
function customVoStems(project: ProjectDocument): { instrumental: AudioStem; voice: AudioStem } | null {
	const e = project.audio?.activeMix?.entries ?? [];
	if (e.length !== 2 || e[0].source.kind !== 'stem' || e[1].source.kind !== 'stem' || !e[1].roleMask) return null;
	const instrumental = stemById(project, e[0].source.stemId);
	const voice = stemById(project, e[1].source.stemId);
	if (instrumental?.kind !== 'instrumental' || voice?.kind !== 'voice') return null;
	return { instrumental, voice };
}

export function isCustomVo(project: ProjectDocument): boolean {
	return customVoStems(project) !== null;
}

export function roleMaskOf(project: ProjectDocument) {
	return project.audio?.activeMix?.entries?.[1]?.roleMask ?? null;
}

/** 0 when the master is muted, else the master gain (1 when absent). */
export function exportVolume(project: ProjectDocument): number {
	if (project.audio?.masterMuted) return 0;
	const g = project.audio?.masterGain;
	return typeof g === 'number' && Number.isFinite(g) ? g : 1;
}

/** Renders the custom voice-over mix up to `durationSec`; null when the mix is not one or lacks a file. */
export async function prepareCustomVo(project: ProjectDocument, durationSec: number, onProgress: (fraction: number) => void): Promise<string | null> {
	const pair = customVoStems(project);
	if (!pair || !pair.voice.filePath || !pair.instrumental.filePath) return null;
	const D = typeof project.timeline?.totalDuration === 'number' ? project.timeline.totalDuration : 0;
	const { points } = analyseVoiceOverMask(project.phrases ?? [], roleMaskOf(project), D);
	onProgress(0);
	const unlisten = await exportBackend.listen<{ processedSec: number; totalSec: number }>('custom-vo-render://progress', (p) =>
		onProgress(p.totalSec > 0 ? Math.min(1, p.processedSec / p.totalSec) : 0)
	);
	try {
		return await exportBackend.renderCustomVo({
			voicePath: pair.voice.filePath,
			instrumentalPath: pair.instrumental.filePath,
			envelope: points,
			durationSec
		});
	} finally {
		unlisten();
	}
}

function firstMixSource(project: ProjectDocument) {
	return project.audio?.activeMix?.entries?.[0]?.source ?? null;
}

const usableStem = (s: AudioStem | undefined): s is AudioStem => !!s && s.kind !== 'original' && s.status === 'ready' && !!s.filePath;

/** The file and track the export takes its sound from, or null for none. */
export function resolveAudioSource(project: ProjectDocument, renderPath: string | null): AudioSource | null {
	if (isCustomVo(project)) {
		if (!renderPath) throw new Error(VO_NOT_READY);
		return { kind: 'stem', inputPath: renderPath, embeddedAudioIndex: null };
	}
	const source = firstMixSource(project);
	if (source?.kind === 'stem') {
		const stem = stemById(project, source.stemId);
		if (usableStem(stem)) return { kind: 'stem', inputPath: stem.filePath, embeddedAudioIndex: null };
	}
	const path = project.video?.source?.path;
	if (!path) return null;
	const tracks = project.video?.videoInfo?.audioTracks;
	if (tracks && tracks.length === 0) return null;
	const list = tracks ?? [];
	const track =
		(source?.kind === 'embedded' ? list.find((t) => t.audioIndex === source.audioIndex) : undefined) ?? list.find((t) => t.default) ?? list[0];
	return { kind: 'embedded', inputPath: path, embeddedAudioIndex: track ? track.audioIndex : 0 };
}

/** The stem mix of one run, or null when the source's own tracks are used. */
export function stemMixFor(project: ProjectDocument, volume: number, renderPath: string | null): StemMix | null {
	const silent = volume <= 0.0001;
	if (isCustomVo(project)) {
		if (!silent && !renderPath) throw new Error(VO_NOT_READY);
		return { stems: silent || !renderPath ? [] : [{ filePath: renderPath, volume: Math.max(0, volume) }], useOriginalAudio: false, originalVolume: 0, silent };
	}
	const source = firstMixSource(project);
	if (source?.kind !== 'stem') return null;
	const stem = stemById(project, source.stemId);
	if (!stem?.filePath) return null;
	return { stems: silent ? [] : [{ filePath: stem.filePath, volume: Math.max(0, volume) }], useOriginalAudio: false, originalVolume: 0, silent };
}

/** Whether the project has sound to export. */
export function hasExportableAudio(project: ProjectDocument): boolean {
	const pair = customVoStems(project);
	if (pair) return !!pair.voice.filePath && !!pair.instrumental.filePath;
	return resolveAudioSource(project, null) !== null;
}
