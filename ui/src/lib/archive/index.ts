// The archive client's pure operations and state; loads without a window.
//
// Where things are: the archive commands and their progress `archiveClient.ts`, the overlay
// `ProjectArchiveOverlay.svelte`, sizes and texts `format.ts`, the stem, take and clip paths moved
// with a project `paths.ts`, project duplication `duplicate.ts` over `duplicateDeps.ts`, and the
// in-flight id guard shared with the orphan clean-ups `assetGuard.ts`.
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
