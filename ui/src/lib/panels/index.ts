// The editor panels' pure functions other modules, tests and benchmarks use. Loads in Node: no
// component, no `$app`, nothing that needs a window at import.

// "Repères" and search and replace.
export { filterLoops, filterBookmarks } from './reperes/lists';
export { toggleLoopRole } from './reperes/loopRoles';
export { findMatches, type SearchMatch } from './searchReplace/matches';

// Shot detection and project settings.
export { applyDetectionResult, clampThreshold } from './shotDetection/detectionResult';
export { parseStartTimecode } from './projectSettings/settingsModel';

// Comments: mentions in bodies, thread lists and counts.
export { splitMentions, mentionQueryAt, insertMention, filterMentionCandidates, validCommentBody, commentLengthCounter, mentionedIds, type Member, type BodySegment } from './comments/mentions';
export { threadsByState, threadsWithUnreadMentions, openCommentCount, resolvedCommentCount, type Comment, type CommentThread, type ProjectMention } from './comments/threads';
