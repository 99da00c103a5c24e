// The audio jobs into the editor and the shell: the separation's dialog and panel in the editor's
// 'media-dialogs' place, its line in the job tray, the running flag the loading overlay warns
// about, what a project change tells the separation client, and the job kept over a restart.
import { openEditorSlot, registerEditorSlot } from '../editor/slots';
import { isVideoExportRunning } from '../export/job/background';
import { registerJobSource } from '../shell/jobSources';
import { setShellPorts } from '../shell/ports';
import { registerProjectReset } from '../state/projectResets';
import { resumePendingDownload, resumePendingJob } from '../audio-jobs/cloudSeparation';
import { separationJobEntry } from '../audio-jobs/separationEntry';
import { separationRunning, setSeparationLaunchPorts } from '../audio-jobs/separationLaunch';

let connected = false;

export function connectAudioJobs(): void {
	if (connected) return;
	connected = true;
	registerEditorSlot('media-dialogs', () => import('./components/EditorMediaDialogs.svelte'));
	registerJobSource('sep', separationJobEntry);
	setShellPorts({ projectLoading: { separationRunning } });
	setSeparationLaunchPorts({
		exportBusy: isVideoExportRunning,
		locateVideo: () => void openEditorSlot('replace-video-dialog')
	});
	// A finished job whose stems are not in yet is imported when its project shows.
	registerProjectReset((shown) => {
		if (shown) void resumePendingDownload(shown.metadata.id);
	});
	void resumePendingJob();
}
