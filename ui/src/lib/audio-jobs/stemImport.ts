// Separated stems into the project: the downloads of a cloud job's stems, the new instrumental and
// voice stems in place of the source's earlier ones, and a ready stem into the player.
import { get } from 'svelte/store';
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import type { AudioMix, AudioStem, ProjectDocument } from '../document/types';
import { invoke } from '../ipc';
import { customVoiceOverMix, isCustomVoiceOverMix } from '../playback/projectPlan';
import { sharedVideoSourcePath } from '../playback/sharedVideo';
import { addStemRendition } from '../playback/stemRendition';
import { projectVideo } from '../playback/projectVideo';
import { sameOrigin } from '../state/accountService';
import { ports } from '../state/ports';
import { currentProject, getProject, isDirty, stamp } from '../state/project';
import { activeAudioEngine, setWaveformKind } from '../state/preferences';
import { updateAudioMix } from '../state/audioOps';
import { cloudJobPorts } from './cloudJobPorts';
import { audioJobPorts } from './ports';
import type { StemRef } from './jobSubscription';
import { dropHeldProgress } from './progressEvents';
import { separationProgress } from './separationProgress';

const WRONG_PROJECT = 'Ouvrez le projet concerné pour y ajouter les pistes.';

export interface SeparatedFiles {
	instrumental?: { stemId: string; path: string };
	voice?: { stemId: string; path: string };
}

/** A service address of a stem rebuilt on the configured base; any other kept as given. */
export function stemDownloadAddress(url: string, base: string): string {
	try {
		const u = new URL(url, base);
		if (u.pathname.includes('/api/v1/separations/') && u.pathname.includes('/stems/')) return `${base}${u.pathname}${u.search}`;
	} catch {
		// Not an address: passed on as it is, the download refuses it.
	}
	return url;
}

/**
 * Downloads the instrumental and voice stems one after the other. Without an instrumental file the
 * voice that did arrive is deleted again (a voice alone is never imported), and `failures` is at
 * least 1.
 */
export async function downloadStems(projectId: string, stems: readonly StemRef[], token: string): Promise<{ files: SeparatedFiles; failures: number }> {
	const wanted = stems.filter((s) => s.kind === 'instrumental' || s.kind === 'voice');
	for (const s of wanted) {
		separationProgress.setDownloadProgress(s.kind, { stemKind: s.kind, bytesReceived: 0, totalBytes: s.sizeBytes ?? 0, percent: 0 });
	}
	const base = cloudJobPorts.baseUrl();
	const files: SeparatedFiles = {};
	let failures = 0;
	for (const s of wanted) {
		const stemId = newId();
		const downloadUrl = stemDownloadAddress(s.downloadUrl, base);
		const bearerToken = sameOrigin(downloadUrl, base) ? token : '';
		try {
			const path = await invoke<string>('download_separation_stem', { projectId, stemId, stemKind: s.kind, downloadUrl, bearerToken });
			dropHeldProgress(s.kind);
			const total = separationProgress.get().downloadProgress[s.kind]?.totalBytes ?? 0;
			separationProgress.setDownloadProgress(s.kind, { stemKind: s.kind, bytesReceived: total, totalBytes: total, percent: 100 });
			files[s.kind as 'instrumental' | 'voice'] = { stemId, path };
		} catch (err) {
			failures++;
			console.error(`[separation] download of the ${s.kind} stem failed:`, err);
		}
	}
	if (!files.instrumental) {
		failures = Math.max(1, failures);
		if (files.voice) {
			await invoke('delete_stem_file', { projectId, stemId: files.voice.stemId }).catch(() => {});
			delete files.voice;
		}
	}
	return { files, failures };
}

function newStem(id: string, sourceId: string, kind: 'instrumental' | 'voice', filePath: string): AudioStem {
	return { id, sourceId, kind, filePath, isMuted: kind === 'voice', isSolo: false, volume: 1, status: 'ready' };
}

/** The document with the new stems in place of the source's earlier instrumental and voice. */
export function withSeparatedStems(doc: ProjectDocument, sourceId: string, files: SeparatedFiles): { doc: ProjectDocument; replaced: string[] } {
	const stems = doc.audio?.stems ?? [];
	const replaced = stems.filter((s) => s.sourceId === sourceId && (s.kind === 'instrumental' || s.kind === 'voice')).map((s) => s.id);
	const gone = new Set(replaced);
	const added: AudioStem[] = [];
	if (files.instrumental) added.push(newStem(files.instrumental.stemId, sourceId, 'instrumental', files.instrumental.path));
	if (files.voice) added.push(newStem(files.voice.stemId, sourceId, 'voice', files.voice.path));
	const kept = stems
		.filter((s) => !gone.has(s.id))
		.map((s) => (s.sourceId === sourceId && s.kind === 'original' && !s.isMuted ? { ...s, isMuted: true } : s));
	const nextStems = [...kept, ...added];
	let activeMix = doc.audio?.activeMix;
	if (activeMix && isCustomVoiceOverMix(activeMix)) {
		const mask = activeMix.entries[1].roleMask!;
		activeMix = customVoiceOverMix(nextStems, mask) ?? { entries: [] };
	} else if (activeMix?.entries?.some((e) => e.source?.kind === 'stem' && gone.has(e.source.stemId))) {
		// A mix playing a replaced stem plays its successor of the same kind, never a stem that is gone.
		const successor = (stemId: string) => {
			const kind = stems.find((s) => s.id === stemId)?.kind;
			return added.find((s) => s.kind === kind)?.id ?? null;
		};
		const entries = activeMix.entries.flatMap((e) => {
			if (e.source?.kind !== 'stem' || !gone.has(e.source.stemId)) return [e];
			const id = successor(e.source.stemId);
			return id ? [{ ...e, source: { kind: 'stem' as const, stemId: id } }] : [];
		});
		activeMix = { ...activeMix, entries };
	}
	const audio = { ...doc.audio, stems: nextStems, ...(activeMix ? { activeMix: deepCopy(activeMix) } : {}) };
	return { doc: { ...doc, audio }, replaced };
}

/** Adds the separated stems to the open project, which must be the job's. */
export function importSeparatedStems(projectId: string, sourceId: string, files: SeparatedFiles): void {
	const doc = getProject();
	if (!doc || doc.metadata.id !== projectId) throw new Error(WRONG_PROJECT);
	const { doc: next, replaced } = withSeparatedStems(doc, sourceId, files);
	currentProject.set(stamp(next));
	isDirty.set(true);
	setWaveformKind(projectId, 'voice');
	for (const stemId of replaced) invoke('delete_stem_file', { projectId, stemId }).catch(() => {});
	if (ports.collaboration.isCloudProject(projectId)) {
		const now = getProject() ?? next;
		try {
			ports.collaboration.kickCloudMedia(now);
			audioJobPorts.ensureCloudVoiceWaveform(now, { force: true });
		} catch (err) {
			console.error('[separation] cloud media refresh failed:', err);
		}
	}
}

const sameMix = (a: AudioMix | undefined, b: AudioMix | undefined) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * Makes a ready stem playable: with the native engine the active mix alone; otherwise its audio
 * rendition added to the cached remux or proxy played (its time kept), else a full reload. The
 * stem becomes the active mix unless the mix changed since the operation began.
 */
export async function addReadyStemToPlayer(projectId: string, stemId: string, stemPath: string, mixBefore: AudioMix | undefined): Promise<void> {
	const doc = getProject();
	const videoPath = doc?.video?.source?.path;
	if (!doc || doc.metadata.id !== projectId || !videoPath || get(sharedVideoSourcePath) !== videoPath) return;
	const single: AudioMix = { entries: [{ source: { kind: 'stem', stemId }, gain: 1 }] };
	const mixUnchanged = () => sameMix(getProject()?.audio?.activeMix, mixBefore);
	if (get(activeAudioEngine).active !== 'native') {
		let surgical = false;
		try {
			surgical = await addStemRendition(projectId, stemId, stemPath);
		} catch (err) {
			console.warn('[stem] surgical stem add failed, falling back to full reload:', err);
		}
		if (!surgical) {
			projectVideo.forget();
			await projectVideo.show(projectId, videoPath);
		}
	}
	if (mixUnchanged()) updateAudioMix(single);
}
