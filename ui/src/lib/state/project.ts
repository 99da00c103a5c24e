// The project store: the open document, the views derived from it, and the
// edit history. Every edit replaces the document object (never changes it in
// place), so history snapshots share unchanged parts and identity tells
// whether a part changed.
//
// This module is the store's public face; its parts live in the modules below, which import
// one another and never this one.
//
// Its parts: writable stores `projectStores.ts`, derived views `projectViews.ts`, history snapshots
// `historySnapshots.ts`, the one edit path with bursts and guards `editCore.ts`, `undoRedo.ts`,
// `checkedCommits.ts`, `importOps.ts`, `projectTimecodes.ts`, `projectLifecycle.ts`; the edits, one
// module per kind (`phrase*Ops.ts`, `trackOps.ts`, `roleOps.ts`, `bookmarkOps.ts`, `loopOps.ts`,
// `signOps.ts`, `timeShiftOps.ts`, and the settings that are not history steps, by concern, over
// one writer `settingsWrite.ts`), gathered by `projectStore.ts`; resets `projectResets.ts`; ports
// `ports.ts`. Client services beside them: `preferences.ts`, `projectsDatabase.ts`,
// `fileService.ts`, `shortcuts.ts`, `statuses.ts`, `tokenVault.ts`, `signIn.ts`, `analytics.ts`.
export {
	type EditorMode,
	currentProject,
	isDirty,
	projectFilePath,
	appDataFilePath,
	projectAutoPersist,
	editorMode,
	selectedSegmentBoundaryState,
	copiedPhrases,
	type InlineEditRequest,
	inlineEditTrigger,
	focusPhraseSearchTrigger,
	focusNewRoleId,
	rolePromptOpen,
	timelineViewportWidth,
	scrollTimelineCommand,
	seekScrollSuppressedUntil,
	scrollToLoopId,
	activeLoop,
	playheadTime,
	scheduledStopTime
} from './projectStores';
export {
	projectMetadata,
	videoSettings,
	timelineSettings,
	uiSettings,
	phrases,
	roles,
	bookmarks,
	loops,
	customSigns,
	roleCategories,
	audioSources,
	audioStems,
	audioJobs,
	hiddenRoleIds,
	tracks,
	isPreviewMode,
	copiedPhrase,
	timelineBgColor,
	forceBoldAll,
	defaultLineRate,
	startTimecodeOffset,
	audioActiveMix,
	audioMaster,
	activeSidePanelTab,
	sortRoles,
	computeSelectableRoles,
	sortedRoles,
	selectableRoles,
	rolePhraseCounts,
	roleLineStats,
	type ProjectStats,
	computeProjectStats,
	projectStats,
	loopDetectedRoleIds,
	selectedPhrase,
	type SegmentBoundarySelection,
	selectedSegmentBoundary,
	computeActiveRole,
	computeActiveTrack,
	activeRole,
	activeTrack
} from './projectViews';
export {
	type HistorySnapshot,
	durationSourceOf,
	snapshotOf,
	restoreSnapshot
} from './historySnapshots';
export {
	getProject,
	stamp,
	readOnly,
	writeView,
	commitStep,
	type EditOptions,
	edit,
	COALESCE_DELAY_MS,
	coalesceHistoryEntry,
	flushCoalescedHistory,
	discardCoalescedHistory,
	hasPendingCoalescedStep,
	pushUndoSnapshot,
	openEditGesture,
	editGestureOpen,
	registerPendingEditFlusher,
	setTimeShiftOpen,
	setTimeShiftDiscarder,
	track,
	refreshActiveLoop
} from './editCore';
export {
	undo,
	redo,
	jumpHistory
} from './undoRedo';
export {
	commitAdaptationDocument,
	commitBandCommand
} from './checkedCommits';
export {
	rememberTranscriptionLanguage,
	importDialogueDraft
} from './importOps';
export {
	formatProjectTimecode,
	parseProjectTimecode
} from './projectTimecodes';
export {
	saveProjectToFile,
	scopeActiveLoop,
	releaseDisplayedProject,
	loadProject,
	unloadProject
} from './projectLifecycle';
export type { ProjectDocument } from '../document/types';
