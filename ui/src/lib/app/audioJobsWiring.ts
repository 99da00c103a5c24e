// The audio jobs into the editor and the shell: the dialogs and panels in the editor's
// 'media-dialogs' place, the job tray's lines, the running flag the loading overlay warns about,
// the ports of the centre cut, audio import and transcription, and the jobs kept over a restart.
import { get } from 'svelte/store';
import { centerCutEntry, transcriptionEntry } from '../audio-jobs/jobEntries';
import { setAudioJobPorts } from '../audio-jobs/ports';
import { resumeTranscription, stopSubscription } from '../audio-jobs/transcriptionJob';
import { setTranscriptionProject } from '../audio-jobs/transcriptionStore';
import { resumePendingDownload, resumePendingJob } from '../audio-jobs/cloudSeparation';
import { separationJobEntry } from '../audio-jobs/separationEntry';
import { separationRunning } from '../audio-jobs/separationLaunch';
import { openFile } from '../desktop/dialogs';
import { saveProjectAutomatically } from '../editor/saves';
import { openEditorSlot, registerEditorSlot } from '../editor/slots';
import { videoExtensions } from '../imports/video';
import { registerJobSource } from '../shell/jobSources';
import { setShellPorts } from '../shell/ports';
import { setLocalOriginal } from '../state/preferences';
import { currentProject } from '../state/project';
import { registerProjectReset } from '../state/projectResets';

let connected = false;

/** "Localiser…": the user points this computer's copy of the project's video. */
async function locateOriginalVideo(): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	const path = await openFile({ title: "Localiser la vidéo d'origine", filters: [{ name: 'Vidéo', extensions: [...videoExtensions] }] });
	if (!path || get(currentProject)?.metadata.id !== doc.metadata.id) return;
	setLocalOriginal(doc.metadata.id, path, doc.video?.source?.path ?? null);
}

export function connectAudioJobs(): void {
	if (connected) return;
	connected = true;
	setAudioJobPorts({
		saveProject: () => saveProjectAutomatically(),
		locateVideo: () => void locateOriginalVideo().catch((err) => console.error('[audio-jobs] relocation failed:', err)),
		replaceVideo: () => void openEditorSlot('replace-video-dialog')
	});
	registerEditorSlot('media-dialogs', () => import('./components/EditorMediaDialogs.svelte'));
	registerJobSource('sep', separationJobEntry);
	registerJobSource('center-cut', centerCutEntry);
	registerJobSource('tr', transcriptionEntry);
	setShellPorts({ projectLoading: { separationRunning } });
	registerProjectReset((shown) => {
		// A finished separation whose stems are not in yet is imported when its project shows.
		if (shown) void resumePendingDownload(shown.metadata.id);
		// A stored transcription job is resumed when its project shows; another project forgets it.
		stopSubscription();
		setTranscriptionProject(shown?.metadata.id ?? null);
		if (shown) void resumeTranscription(shown.metadata.id).catch((err) => console.error('[transcription] resume failed:', err));
	});
	void resumePendingJob();
}
