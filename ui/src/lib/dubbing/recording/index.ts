// The take recorder as the dubbing workspace uses it.
export {
	recordingState,
	dubbingState,
	initialRecordingState,
	goToPhrase,
	toggleTakeMuted,
	type RecordingState,
	type RecordingMode,
	type PendingTake,
	type TakeSource
} from './state';
export {
	recordPhraseTake,
	startContinuousTake,
	stopContinuousTake,
	cancelTake,
	takeRunning,
	waitForPlaying,
	waitForTakeEnd,
	NO_CLOCK_TEXT,
	NO_VIDEO_TEXT
} from './takeRun';
export { saveTake, retryPendingTakes, hasPendingTakesOf } from './saveTake';
export { resetDubbingState } from './reset';
export { registerPendingTakesGuards, pendingTakesSettled, setPendingTakesQuestion, PENDING_TAKES_QUESTION } from './pendingGuard';
export { writeTakeWav, takeFileExists, deleteTakeFile } from './takeFiles';
export { MicRecorder, type CapturedTake } from './micRecorder';
export { MicLevelMeter } from './levelMeter';
export { encodeTakeWav } from './wav';
export { splitContinuousTake, type TakeSegment } from './split';
export { removeStalls, stallNotice } from './stalls';
export {
	phrasesOfRole,
	takesOfPhrase,
	orphanTakes,
	expectedTakeAnchor,
	isTakeMisaligned,
	hasSelectedTake,
	countDubbedPhrases,
	nextUndubbedIndex,
	audibleSpan
} from './takeRules';
