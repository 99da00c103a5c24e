// Plugs the centre cut, the audio import and the transcription into the editor: the saves, the
// export state and the video relocation they ask for, the job tray, the importers' stem count,
// the dialogs' place on the editor page, and the stored transcription resumed per project.
import { get } from 'svelte/store';
import { centerCutEntry, resumeTranscription, separatedStemsCount, setStemJobPorts, setTranscriptionProject, stopSubscription, transcriptionEntry } from '../audio-jobs';
import { openFile } from '../desktop/dialogs';
import { saveProjectAutomatically } from '../editor/saves';
import { registerEditorSlot } from '../editor/slots';
import { isExportBusy } from '../export/job/background';
import { setImportPorts } from '../imports/ports';
import { videoExtensions } from '../imports/video';
import { registerJobSource } from '../shell/jobSources';
import { setLocalOriginal } from '../state/preferences';
import { currentProject } from '../state/project';
import { registerProjectReset } from '../state/projectResets';

/** "Localiser…": the user points this computer's copy of the project's video. */
async function locateOriginalVideo(): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	const path = await openFile({ title: "Localiser la vidéo d'origine", filters: [{ name: 'Vidéo', extensions: [...videoExtensions] }] });
	if (!path || get(currentProject)?.metadata.id !== doc.metadata.id) return;
	setLocalOriginal(doc.metadata.id, path, doc.video?.source?.path ?? null);
}

export function connectAudioJobs(): void {
	setStemJobPorts({
		saveProject: () => saveProjectAutomatically(),
		exportBusy: isExportBusy,
		locateVideo: () => void locateOriginalVideo().catch((err) => console.error('[audio-jobs] relocation failed:', err))
	});
	setImportPorts({ stems: { separatedStemsCount } });
	registerJobSource('center-cut', centerCutEntry);
	registerJobSource('tr', transcriptionEntry);
	registerEditorSlot('media-dialogs', () => import('./components/EditorMediaDialogs.svelte'));
	// A stored transcription job is resumed when its project shows; another project forgets it.
	registerProjectReset((shown) => {
		stopSubscription();
		setTranscriptionProject(shown?.metadata.id ?? null);
		if (shown) void resumeTranscription(shown.metadata.id).catch((err) => console.error('[transcription] resume failed:', err));
	});
}
