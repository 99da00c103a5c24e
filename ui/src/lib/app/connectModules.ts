// Plugs the modules of the interface into each other's ports, once, before the main window's
// layout mounts: playback into the editor page, the store and the importers, the preferences dialog
// into the editor's menus, the export settings into the band, the band's text measure into the
// store, the dialogs of playback, the preferences and the archive into the main
// window's places, the proxy job and the shot detection into the job tray.
import { connectBandResolutionScale } from '../band/resolutionScale';
import { bandTextMeasure } from '../band/metrics';
import { setBandPorts } from '../band/ports';
import { saveBeforeUpdateInstall } from '../editor/saves';
import { registerEditorSlot } from '../editor/slots';
import { registerProjectReset } from '../state/projectResets';
import { adoptLegacyExportRange, exportAppearance, updateAppearance } from '../export/exportSettings';
import { connectArchiveClient } from './archiveWiring';
import { connectImports } from './importsWiring';
import { connectVideoImportSections } from './videoImportWiring';
import { connectAdaptationAccess } from './adaptationAccessWiring';
import { connectAdaptationWorkspace } from './adaptationWorkspaceWiring';
import { connectDubbingWorkspace } from './dubbingWorkspaceWiring';
import { resetSharedVideoState } from '../playback/sharedVideo';
import { sharedVideo } from '../playback/sharedVideoFace';
import { proxyJobState } from '../playback/proxyJobs';
import { cancelActiveJobUnless, hideProxySuggestion, resetProxySuggestion } from '../playback/proxyService';
import { setPreferencesPorts } from '../preferences/ports';
import { registerJobSource } from '../shell/jobSources';
import { registerLazySlot } from '../shell/lazySlots';
import { proxyTrayStore } from './mediaClient';
import { registerSidePanelTab } from '../panels/sidePanelTabs';
import { shotJobEntry } from '../panels/shotDetection/shotDetection';
import { setPanelPorts } from '../panels/ports';
import { homePorts } from '../home/ports';
import { propertiesDate, propertiesSize } from '../home/texts';
import { setStorePorts } from '../state/ports';
import { setTimelinePorts } from '../timeline/ports';
import { timelinePlaybackPort } from './timelinePlayback';
import { connectSeriesRoles } from './seriesRoles';
import { connectProofreading } from './proofreadingWiring';
import { connectExportWiring } from './exportWiring';
import { connectExportDialog } from './exportDialogWiring';
import { connectCloud } from './cloudWiring';
import { connectMembers } from './membersWiring';
import { connectCloudMedia } from './cloudMediaWiring';
import { connectPresence } from './presenceWiring';
import { connectAudioJobs } from './audioJobsWiring';
import { connectDubExportWiring } from './dubExportWiring';
import { connectDubbingRecording } from './dubbingRecordingWiring';
import { connectComments } from './commentsWiring';
import { connectActivity } from './activityWiring';

// The store sits below playback, so it reads the shared video through its own port, filled from
// the face. A project switch clears the video's state only once the host has mounted the element:
// before that nothing has played.
function connectStoreVideo(): void {
	let hostMounted = false;
	sharedVideo.subscribe((el) => void (el && (hostMounted = true)));
	setStorePorts({
		sharedVideo: {
			currentTime: () => sharedVideo.time(),
			seek: (t) => sharedVideo.seek(t),
			play: () => sharedVideo.play(),
			reset: () => {
				if (!hostMounted) return;
				sharedVideo.pause();
				resetSharedVideoState();
			}
		}
	});
}

let connected = false;

export function connectModules(): void {
	if (connected) return;
	connected = true;

	// Playback into the editor page.
	registerEditorSlot('video-host', () => import('./components/EditorVideoHost.svelte'));
	registerEditorSlot('proxy-dialog', () => import('./components/EditorProxyDialog.svelte'));
	registerEditorSlot('proxy-suggestion-toast', () => import('./components/EditorProxySuggestion.svelte'));
	registerEditorSlot('preview-workspace', () => import('./components/PreviewWorkspace.svelte'));
	registerSidePanelTab('audio', () => import('./components/EditorAudioTab.svelte'));
	// The project settings dialog, from the editor's rail.
	registerEditorSlot('project-settings-dialog', () => import('./components/EditorProjectSettings.svelte'));
	// What the dialog shows of the home page: the thumbnail section, the status icon and dialog,
	// the sizes and dates of the project's properties, and the owner of a cloud project.
	setPanelPorts({
		projectSettings: {
			thumbnailSection: () => import('../home/components/ProjectThumbnailSection.svelte'),
			statusIcon: () => import('../home/components/StatusIcon.svelte'),
			statusManagerDialog: () => import('../home/components/StatusManagerDialog.svelte'),
			fileSize: propertiesSize,
			date: propertiesDate,
			isProjectOwner: (id) => homePorts.cloud.isProjectOwner(id)
		}
	});
	setTimelinePorts({ playback: timelinePlaybackPort });
	connectStoreVideo();
	// What playback drops when the editor shows another project or closes: a proxy job of another
	// source and the proxy suggestion. A video handed over for a project that is not shown is
	// dropped by the video owner itself when the next project shows.
	registerProjectReset((shown) => void cancelActiveJobUnless(shown?.video?.source?.path || null));
	registerProjectReset(resetProxySuggestion);
	// The PDF import's drafts into the store, the extract section into the video import dialog.
	connectImports();
	connectVideoImportSections();
	// The archive client and the duplication into the opened-files flow.
	connectArchiveClient();
	// The export module: the editor's export entry points, the job tray, the range, the encoders.
	connectExportWiring();
	// The document writers, the export dialogs and the "Cachets" section.
	connectExportDialog();
	connectDubExportWiring();
	// The adaptation's access rule into the store's commits.
	connectAdaptationAccess();
	connectAdaptationWorkspace();
	// The take recorder: reset with each project, its unwritten takes asked about before leaving.
	connectDubbingRecording();
	// The dubbing workspace's place on the editor page.
	connectDubbingWorkspace();

	// The preferences dialog and the About box, from the editor's menus.
	registerEditorSlot('preferences-dialog', () => import('./components/OpenPreferencesSlot.svelte'));
	registerEditorSlot('about-dialog', () => import('./components/OpenAboutSlot.svelte'));
	setPreferencesPorts({ beforeUpdateInstall: saveBeforeUpdateInstall });
	// An old document's in and out points become its export range, once.
	registerProjectReset((shown) => shown && adoptLegacyExportRange(shown));

	// The band: its resolution scale and its text measure for the store.
	connectBandResolutionScale();
	setStorePorts({ textMeasure: bandTextMeasure });
	setBandPorts({
		appearance: {
			current: () => exportAppearance() as unknown as Record<string, unknown>,
			updateAppearance: (patch) => updateAppearance(patch)
		}
	});
	connectSeriesRoles();
	// The spelling and grammar client into the band, the panels, the status bar and the preferences.
	connectProofreading();

	// The main window's global components owned by other modules than the shell.
	registerLazySlot('shot-detection-toast', () => import('../panels/shotDetection/ShotDetectionToast.svelte'));
	registerLazySlot('audio-device-lost-dialog', () => import('../playback/components/AudioDeviceLostDialog.svelte'));
	registerLazySlot('proxy-toast', () => import('../playback/components/ProxyToast.svelte'));
	registerLazySlot('preferences-dialog', () => import('../preferences/components/PreferencesHost.svelte'));
	registerLazySlot('about-dialog', () => import('../preferences/components/AboutHost.svelte'));
	registerLazySlot('project-archive-overlay', () => import('../archive/ProjectArchiveOverlay.svelte'));

	// The cloud projects and the collaboration room.
	connectCloud();
	// Members, invitations, join links and the user inbox.
	connectMembers();
	// The cloud media, thumbnails, waveforms and presentation links.
	connectCloudMedia();
	// Presence, cursors, following and playback sessions.
	connectPresence();
	// Comment threads and the activity history of a live session.
	connectComments();
	connectActivity();
	// The centre cut, the audio import and the transcription.
	connectAudioJobs();

	// The job tray.
	registerJobSource('proxy', proxyTrayStore);
	registerJobSource('shot', shotJobEntry);
	// A running proxy job makes its suggestion moot.
	proxyJobState.subscribe((s) => s.activeJob && hideProxySuggestion());
}
