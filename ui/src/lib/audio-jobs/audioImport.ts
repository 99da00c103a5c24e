// The audio import: a file chosen by the user converted by the back end into a project stem of
// kind "imported", with its own audio source.
import { get, writable } from 'svelte/store';
import { openFile } from '../desktop/dialogs';
import { newId } from '../document/ids';
import type { AudioSource, AudioStem } from '../document/types';
import { invoke } from '../ipc';
import { showNotice } from '../shell/notices';
import { currentProject } from '../state/project';
import { appPreferences } from '../state/preferences';
import { errorText } from '../text';
import { appendToProject, deleteStemFilesQuietly, kickCloudIfNeeded, openProjectId, removeFromProject } from './stemJobOps';
import { addReadyStemToPlayer } from './stemImport';
import { audioJobPorts } from './ports';

const AUDIO_IMPORT_EXTENSIONS = ['wav', 'aif', 'aiff', 'flac', 'mp3', 'm4a'];

/** True while a chosen file is being converted. */
export const audioImporting = writable(false);

/** The name an imported file shows: its last path component, either separator. */
export function importDisplayName(path: string): string {
	const name = path.split(/[/\\]/).pop()?.trim();
	return name || 'Piste audio';
}

async function saveQuietly(): Promise<void> {
	try {
		await audioJobPorts.saveProject();
	} catch (err) {
		console.error('[audio-import] save failed', err);
	}
}

interface ImportAnswer {
	filePath: string;
	channels: number;
	sampleRate: number;
	duration: number;
}

/** Asks for an audio file and adds it to the open project as an imported stem. */
export async function importAudioFile(): Promise<void> {
	const doc = get(currentProject);
	if (!doc || get(audioImporting)) return;
	const srcPath = await openFile({
		defaultPath: get(appPreferences).defaultMediaDir ?? undefined,
		filters: [{ name: 'Audio', extensions: AUDIO_IMPORT_EXTENSIONS }]
	});
	if (!srcPath) return;
	const projectId = doc.metadata.id;
	const mixBefore = get(currentProject)?.audio?.activeMix;
	const name = importDisplayName(srcPath);
	const stemId = newId();
	audioImporting.set(true);
	try {
		let answer: ImportAnswer;
		try {
			answer = await invoke<ImportAnswer>('import_audio_track', { projectId, srcPath, stemId });
		} catch (err) {
			showNotice(`Import audio impossible : ${errorText(err)}`, 'error', 6000);
			return;
		}
		const sourceId = newId();
		const source: AudioSource = { id: sourceId, kind: 'imported', name, filePath: answer.filePath, channels: answer.channels, sampleRate: answer.sampleRate, duration: answer.duration };
		const stem: AudioStem = { id: stemId, sourceId, kind: 'imported', filePath: answer.filePath, isMuted: false, isSolo: false, volume: 1, status: 'ready' };
		if (openProjectId() !== projectId || !appendToProject(projectId, [stem], [source])) {
			await deleteStemFilesQuietly(projectId, [stemId]);
			showNotice(`Import de « ${name} » annulé : un autre projet a été ouvert pendant sa conversion.`, 'info', 6000);
			return;
		}
		await saveQuietly();
		kickCloudIfNeeded('[audio-import]');
		try {
			await addReadyStemToPlayer(projectId, stemId, answer.filePath, mixBefore);
		} catch (err) {
			console.error('[audio-import] player update failed', err);
		}
		showNotice(`Piste audio importée : ${name}`, 'info', 4000);
	} finally {
		audioImporting.set(false);
	}
}

/** Removes an imported source, its stems and their files. */
export async function removeImportedSource(sourceId: string): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	const projectId = doc.metadata.id;
	const stemIds = (doc.audio?.stems ?? []).filter((s) => s.sourceId === sourceId).map((s) => s.id);
	await deleteStemFilesQuietly(projectId, stemIds);
	if (!removeFromProject(projectId, stemIds, [sourceId])) return;
	await saveQuietly();
	kickCloudIfNeeded('[audio-import]');
}
