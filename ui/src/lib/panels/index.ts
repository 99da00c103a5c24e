// The editor panels' pure functions other modules, tests and benchmarks use. Loads in Node: no
// component, no `$app`, nothing that needs a window at import.
//
// Where things are: the "Dialogues" list `phraseList/` on `virtualList/`, the inspector
// `inspector/`, the "Rôles" tab `roles/`, "Repères" `reperes/`, search and replace
// `searchReplace/`, shot detection `shotDetection/`, the project settings dialog
// `projectSettings/`, the "Historique" tab `history/`, the "Commentaires" tab `comments/`; other
// modules' tabs through `sidePanelTabs.ts`, collaborators' parts through `ports.ts`.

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
