// The archive client's pure operations and state; loads without a window.
export { formatArchiveSize, cutArchiveError, archivePercent, archivePhaseLabel, ARCHIVE_ERROR_MAX } from './format';
export { moveStems, moveTakes, moveClip } from './paths';
export { copyTargetPath, TOO_MANY_COPIES } from './duplicate';
export { holdNewProject, releaseNewProject, heldProjectIds, waitForCleanups, withCleanupLock } from './assetGuard';
export {
	ARCHIVE_EXTENSION,
	ARCHIVE_PROGRESS_EVENT,
	archiveState,
	exportProjectArchive,
	importProjectArchive,
	onArchiveProgress,
	beginArchiveOp,
	updateArchiveProgress,
	finishArchiveOp,
	clearArchiveError,
	type ArchiveState,
	type ExtractedArchive
} from './archiveClient';
