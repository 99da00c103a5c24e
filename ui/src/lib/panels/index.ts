// The editor panels' pure functions other modules and tests use. Loads in Node: no component,
// no `$app`, nothing that needs a window at import.

// "Repères" and search and replace.
export { filterLoops, filterBookmarks } from './reperes/lists';
export { toggleLoopRole } from './reperes/loopRoles';
export { findMatches, type SearchMatch } from './searchReplace/matches';
