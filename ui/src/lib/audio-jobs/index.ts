// The audio jobs' face for the editor's wiring: voice separation (cloud and local), its dialog and
// panel, and the stem helpers the other audio jobs share.
export { separationProgress, cloudStep, isTerminalStatus, CLOUD_STEPS, type SeparationJob, type SeparationProgressState } from './separationProgress';
export { startCloudSeparation, followJob, resumePendingJob, resumePendingDownload, cancelCloudSeparation } from './cloudSeparation';
export { runLocalSeparation, cancelLocalSeparation, loadLocalCatalog, localCatalog } from './localSeparation';
export { clearLocalSeparationMemory } from './localEstimates';
export {
	launchSeparation,
	openSeparationDialog,
	closeSeparationPanel,
	separationDialogOpen,
	separationLaunching,
	separationRunning,
	setSeparationLaunchPorts,
	willReplaceStems,
	type LaunchRequest
} from './separationLaunch';
export { addReadyStemToPlayer, setStemImportPorts } from './stemImport';
export { setCloudJobPorts } from './cloudJobPorts';
export { separationJobEntry } from './separationEntry';
