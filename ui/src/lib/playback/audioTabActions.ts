// What the audio tab does when the user picks a track or the custom voice-over.
import { get } from 'svelte/store';
import { openFile, saveFile } from '../desktop/dialogs';
import { invoke } from '../ipc';
import type { MixSource, RoleMask } from '../document/types';
import { showNotice } from '../shell/notices';
import { currentProject } from '../state/project';
import { updateAudioMix, updateAudioStem } from '../state/audioOps';
import { customVoiceOverMix, customVoiceOverPair } from './projectPlan';
import { nativePlayerState, retryNativePlayer, sharedVideoIsCloudStream } from './sharedVideo';
import { resolveLocalStemPath, resolveStemForLocalPlayback } from './waveformSource';
import { errorText, fitNameStem, utf8Length } from '../text';

function locate(label: string): Promise<string | null> {
	return openFile({ title: `Localiser la piste « ${label} »`, filters: [{ name: 'Audio WAV', extensions: ['wav'] }] });
}

function recreateFailedPlayer(): void {
	if (get(nativePlayerState).error) retryNativePlayer();
}

/** Resolves a stem's local file (asking the user when it moved); false stops the pick. */
async function ensureStemFile(stemId: string, label: string, projectId: string): Promise<boolean> {
	const doc = get(currentProject);
	const stem = doc?.audio?.stems?.find((s) => s.id === stemId);
	if (!doc || !stem) return false;
	const path = await resolveStemForLocalPlayback(doc, stemId, () => locate(label));
	if (!path || get(currentProject)?.metadata.id !== projectId) return false;
	if (path !== stem.filePath) updateAudioStem(stemId, { filePath: path });
	return true;
}

export async function pickTrack(ref: MixSource, label: string): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	try {
		if (ref.kind === 'stem' && !get(sharedVideoIsCloudStream)) {
			if (!(await ensureStemFile(ref.stemId, label, doc.metadata.id))) return;
		}
		updateAudioMix({ entries: [{ source: ref, gain: 1 }] });
		recreateFailedPlayer();
	} catch (err) {
		showNotice(`Piste audio inaccessible : ${errorText(err)}`, 'error', 6000);
	}
}

export async function pickCustomVoiceOver(): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	const pair = customVoiceOverPair(doc.audio?.stems ?? []);
	if (!pair) return;
	try {
		if (!get(sharedVideoIsCloudStream)) {
			if (!(await ensureStemFile(pair.instrumental.id, 'Sans voix (M&E)', doc.metadata.id))) return;
			if (!(await ensureStemFile(pair.voice.id, 'Voix', doc.metadata.id))) return;
		}
		const now = get(currentProject);
		if (!now) return;
		const roleIds = new Set((now.roles ?? []).map((r) => r.id));
		const last = now.audio?.lastRoleMask;
		const mask: RoleMask = {
			mutedRoleIds: (last?.mutedRoleIds ?? []).filter((id) => roleIds.has(id)),
			overlap: last?.overlap === 'cut' ? 'cut' : 'keep'
		};
		const mix = customVoiceOverMix(now.audio?.stems ?? [], mask);
		if (mix) updateAudioMix(mix);
		recreateFailedPlayer();
	} catch (err) {
		showNotice(`Piste audio inaccessible : ${errorText(err)}`, 'error', 6000);
	}
}

export function changeRoleMask(mask: RoleMask): void {
	const doc = get(currentProject);
	const mix = doc && customVoiceOverMix(doc.audio?.stems ?? [], mask);
	if (mix) updateAudioMix(mix);
}

export const STEM_FILE_MISSING = 'Le fichier de cette piste est introuvable. Sélectionnez la piste pour localiser son WAV.';

/** The name proposed when a stem is saved: "{project} - {Voix | Sans voix (canal central) | M&E}.wav". */
export function stemSaveName(projectName: string | null | undefined, kind: string): string {
	const what = kind === 'voice' ? 'Voix' : kind === 'center-cut' ? 'Sans voix (canal central)' : 'M&E';
	// A separator would make the proposed name a path.
	const tail = ` - ${what}.wav`;
	const project = fitNameStem((projectName ?? '').trim().replace(/[/\\]/g, '-'), utf8Length(tail)) || 'piste';
	return `${project}${tail}`;
}

/** "Enregistrer sur le disque": the stem's WAV copied by the host where the user chooses. */
export async function saveStemToDisk(stemId: string): Promise<void> {
	const doc = get(currentProject);
	const stem = doc?.audio?.stems?.find((s) => s.id === stemId);
	if (!doc || !stem) return;
	const path = await resolveLocalStemPath(doc, stemId);
	if (!path) {
		showNotice(STEM_FILE_MISSING, 'error', 6000);
		return;
	}
	try {
		const target = await saveFile({ defaultPath: stemSaveName(doc.metadata.name, stem.kind), filters: [{ name: 'Audio WAV', extensions: ['wav'] }] });
		if (!target) return;
		await invoke('plugin:fs|copy_file', { fromPath: path, toPath: target });
	} catch (err) {
		console.error('[stems] export failed', err);
		showNotice(`Enregistrement de la piste impossible : ${errorText(err)}`, 'error', 6000);
	}
}
