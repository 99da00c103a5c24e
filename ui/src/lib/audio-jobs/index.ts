// The stems and cloud audio jobs of the editor: their public face.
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
export { clearTranscription, dismissTranscription, isTerminalStatus, readPendingTranscription, setTranscriptionProject, transcription, type TranscriptionJob, type TranscriptionState } from './transcriptionStore';
export { failedJobMessage, launchErrorMessage, stageText } from './transcriptionTexts';
export { closeTranscriptionDialog, openTranscriptionDialog, setTranscriptReviewOpen, transcriptionUi } from './transcriptionUi';
export { cutWords, groupLines, wordsOf } from './transcriptLines';
export { initReview, importableRows } from './transcriptReview';
export { importTranscript } from './transcriptImport';
