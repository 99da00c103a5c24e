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
// comment threads, mentions and the activity history
export { collabActionError } from './collabActionError';
export { groupActivity, firstTouchFlags, previousData } from './activityGroups';
export { describeActivity, describeGesture } from './activityText';
export { splitMentions, mentionQueryAt, insertMention, filterMentionCandidates, validCommentBody } from '../panels/comments/mentions';
