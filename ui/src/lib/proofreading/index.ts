// The proofreading's pure functions; this file loads in Node (no component, no host call).
//
// Where things are: the client `ProofreadingClient` over injected services and its one instance
// `instance.ts`, the spelling worker `spellcheck.worker.ts` (nspell over dictionary-fr) and
// `spellCore.ts`, LanguageTool's answers `languageTool.ts`, words and list versions `words.ts`, rich
// text `richText.ts`, grouping `grouping.ts`, the worker pool `pool.ts`, the dictionary view
// `dictionaryView.ts`; the tab, card, popover and preferences section in `components/`.
export { normalizeWord, listVersionHash, spellVersion, grammarVersion, roleNameWords, wordsToCheck } from './words';
export { phraseRuns, replaceInRuns, rebuildPhraseFromRuns, keepsSegmentTiming, formattingOfSegments, toggleRunFormat, type StyledRun } from './richText';
export { groupIssuesByPhrase, type CorrectionRow } from './grouping';
export { grammarIssuesOf } from './languageTool';
export { spellingIssues, type Speller } from './spellCore';
export { checkPoolSize, runPool } from './pool';
export { dictionaryField, initialOf, wordGroups, wordCount } from './dictionaryView';
export type { CorrectionIssue, IgnoredRule, ProofingLists } from './types';
