// The proofreading's pure functions; this file loads in Node (no component, no host call).
export { normalizeWord, listVersionHash, spellVersion, grammarVersion, roleNameWords, wordsToCheck } from './words';
export { phraseRuns, replaceInRuns, rebuildPhraseFromRuns, keepsSegmentTiming, formattingOfSegments, toggleRunFormat, type StyledRun } from './richText';
export { groupIssuesByPhrase, type CorrectionRow } from './grouping';
export { grammarIssuesOf } from './languageTool';
export { spellingIssues, type Speller } from './spellCore';
export { checkPoolSize, runPool } from './pool';
export { dictionaryField, initialOf, wordGroups, wordCount } from './dictionaryView';
export type { CorrectionIssue, IgnoredRule, ProofingLists } from './types';
