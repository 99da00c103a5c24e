// The cloud interface's pure entry points, loadable in Node without a page.
//
// Where things are: the service client `cloudClient.ts`; sync, pushes and read-only state
// `cloudSync.ts`; the project room `collabRoom.ts`, its operations `collabOps.ts`, peers' entities
// checked `remoteEntities.ts`, size bounds `roomBounds.ts`, the outgoing queue `outgoingQueue.ts`, the
// live session `collabSession.ts`; comments `collabComments.ts`, `collabRest.ts`, the activity
// history `collabActivity.ts`, `activityGroups.ts`, `activityText.ts`, `activityFeed.ts`; presence
// `presence.ts`, `cursorOverlay.ts`, `playbackSession.ts`, `presenceRoom.ts`; members and inbox
// `membersClient.ts`, `memberCaches.ts`, `joinLinks.ts`, `userDirectory.ts`, `userStream.ts`,
// `inboxClient.ts`, `notificationInbox.ts`; media and links `cloudMedia.ts`, the editor's cloud video and its
// status poll `cloudVideoLoader.ts`, `exportMediaPrep.ts`,
// `cloudThumbnailsWaveforms.ts`, `shares.ts`, `publication.ts`; components in `components/`.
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
