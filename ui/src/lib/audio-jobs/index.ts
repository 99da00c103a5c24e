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
// The centre cut, the audio import and the transcription.
export { CENTER_CUT_LABEL, assumedLayout, centerCutEligibility, centerCutJob, isCenterCutRunning, removeCenterCutStem, runCenterCut, type CenterCutEligibility, type CenterCutJob } from './centerCut';
export { AUDIO_IMPORT_EXTENSIONS, audioImporting, importAudioFile, importDisplayName, removeImportedSource } from './audioImport';
export { separatedStemsCount } from './stemJobOps';
export { setStemJobPorts, stemJobPorts, type StemJobPorts } from './stemJobPorts';
export { centerCutEntry, transcriptionEntry } from './jobEntries';
export {
	cancelTranscription,
	resumeTranscription,
	setTranscriptionDeps,
	standardHandlers,
	startTranscription,
	stopSubscription,
	subscribeToJob,
	type StartRequest,
	type TranscriptionSource
} from './transcriptionJob';
export { clearTranscription, dismissTranscription, isTerminalStatus as isTerminalTranscriptionStatus, readPendingTranscription, setTranscriptionProject, transcription, type TranscriptionJob, type TranscriptionState } from './transcriptionStore';
export { failedJobMessage, launchErrorMessage, stageText } from './transcriptionTexts';
export { closeTranscriptionDialog, openTranscriptionDialog, setTranscriptReviewOpen, transcriptionUi } from './transcriptionUi';
export { cutWords, groupLines, wordsOf } from './transcriptLines';
export { initReview, importableRows } from './transcriptReview';
export { importTranscript } from './transcriptImport';
