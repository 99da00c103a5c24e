// The project store's public surface: stores, views and every edit
// operation of the open project. Panels, the band and the editor call these
// and never change the document themselves.
import { buildProjectTemplate } from '../document/template';
import type { ProjectDocument } from '../document/types';
import { ports } from './ports';

export * from './project';
export * from './navigation';
export { PAST_BAND_END, validPhraseTimes, type CoalesceOption } from './phraseOpsCommon';
export * from './phraseCreateOps';
export * from './phraseClipboardOps';
export * from './phraseTimeOps';
export * from './phraseRoleOps';
export * from './phraseTextOps';
export * from './phraseCutOps';
export * from './segmentBoundaryOps';
export {
	addTrack,
	renameTrack,
	setTrackColor,
	assignRoleToTrack,
	resetTrackRolePreset,
	applyTrackRoleToAllCues,
	removeTrack,
	moveTrackPhrasesTo,
	removeTrackAfterMerge,
	reorderTracks,
	movePhraseTrack,
	assignPhraseToTrack,
	moveSelectedPhrasesTrack,
	assignPhrasesToTrack,
	applyTrackDistribution,
	type RemoveTrackResult
} from './trackOps';
export {
	addRole,
	updateRole,
	setFontForAllRoles,
	deleteRole,
	updateRolesOrder,
	setRolePerformer,
	setRoleCategory,
	addRoleCategory,
	renameRoleCategory,
	reorderRoleCategories,
	deleteRoleCategory,
	setRoleHiddenInEpisode,
	setRolesHiddenInEpisode
} from './roleOps';
export {
	addBookmark,
	updateBookmark,
	deleteBookmark,
	deleteBookmarks
} from './bookmarkOps';
export {
	addLoop,
	addLoopAtPlayhead,
	addLoopAtTime,
	updateLoop,
	deleteLoop,
	deleteLoops
} from './loopOps';
export {
	addCustomSign,
	removeCustomSign,
	renameCustomSign,
	type RenameSignResult
} from './signOps';
export {
	setStartTimecodeOffset,
	beginRezeruShift,
	setRezeruShiftOffset,
	commitRezeruShift,
	cancelRezeruShift,
	discardRezeruShift,
	rezeruShiftOpen,
	type ShiftBounds
} from './timeShiftOps';
export * from './projectSettingsOps';
export * from './panelStateOps';
export * from './exportChoiceOps';
export {
	updateAudioStem,
	updateAudioMix,
	updateAudioMaster,
	removeSeparatedStemsForSource,
	removeAudioStem,
	setSeparationJob,
	clearSeparationJob,
	type RemoveStemsOptions
} from './audioOps';
export * from './dubbingOps';
export { renumberLoops } from './loops';
export { setStorePorts, type StorePorts } from './ports';
export {
	canUndo,
	canRedo,
	historyTimeline,
	historyState,
	beginHistoryGroup,
	endHistoryGroup,
	setHistoryMaxSize
} from './history';
export { AdaptationError, ProjectVersionTooNewError } from '../document/errors';
export type { BandCommand, BandTarget } from '../document/bandCommand';

/** A new project document with the user's defaults (volume, bold lines). */
export function projectTemplate(name: string, author?: string | null): ProjectDocument {
	const prefs = ports.preferences.get();
	return buildProjectTemplate(name, author, {
		defaultVolume: prefs.defaultVolume,
		boldByDefault: prefs.newProjectsBoldByDefault
	});
}

/** A fresh project document with the default settings, no author. */
export function newProjectDocument(name: string): ProjectDocument {
	return projectTemplate(name, null);
}
