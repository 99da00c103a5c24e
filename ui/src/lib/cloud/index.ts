// The cloud interface's pure entry points, loadable in Node without a page.
export { formatRelativeTime, isValidEmail, joinTokenFromUrl, toCloudDocument, localizeStemPaths } from './cloudClient';
export {
	collabStateOf,
	diffCollabState,
	applyCollabOps,
	snapshotSync,
	remoteSync,
	ackSync,
	localSync,
	seqGap
} from './collabOps';
export { OutgoingOpQueue } from './outgoingQueue';
// members, invitations and the user inbox
export { suggestInvitees } from './memberCaches';
// cloud media, thumbnails and waveforms, presentation links
export { scopeFromExport, scopesEqual } from './shares';
export { playbackMode, resolveCloudMediaForPlayback } from '../playback/cloudMedia';
export { cloudStreamReload } from '../playback/cloudPorts';
export { renditionForMix } from '../playback/projectPlan';
// presence and following
export { assignUserColors, userColor, avatarInitials } from './presence';
export { overlayMarkers, followRoots } from './cursorOverlay';
export { driftDecision, DriftCorrector } from './playbackSession';
// comment threads, mentions and the activity history
export { collabActionError } from './collabActionError';
export { groupActivity, firstTouchFlags, previousData } from './activityGroups';
export { describeActivity, describeGesture } from './activityText';
export { splitMentions, mentionQueryAt, insertMention, filterMentionCandidates, validCommentBody } from '../panels/comments/mentions';
