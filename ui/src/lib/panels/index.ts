// The editor panels' pure functions for other modules; loads in Node (no component, no window).

// Comments: mentions in bodies, thread lists and counts.
export { splitMentions, mentionQueryAt, insertMention, filterMentionCandidates, validCommentBody, commentLengthCounter, mentionedIds, type Member, type BodySegment } from './comments/mentions';
export { threadsByState, threadsWithUnreadMentions, openCommentCount, resolvedCommentCount, type Comment, type CommentThread, type ProjectMention } from './comments/threads';
