// What the corrections tab does with a finding: apply a suggestion to its phrase, or dismiss it,
// then check the phrase again.
import { phraseRuns, rebuildPhraseFromRuns, replaceInRuns, type RebuiltPhrase } from './richText';
import type { CorrectionIssue } from './types';
import type { Readable } from 'svelte/store';
import type { Phrase } from '../document/types';

export const EDIT_LABEL = 'Modifier la réplique';
export const MISSING_CUE = 'Cette réplique n’existe plus dans la langue sélectionnée.';

/** The phrase with the suggestion in place of the finding; null when its text no longer holds the word there. */
export function applySuggestion(phrase: Phrase, issue: Pick<CorrectionIssue, 'start' | 'end' | 'word'>, suggestion: string): RebuiltPhrase | null {
	if ((phrase.text ?? '').slice(issue.start, issue.end) !== issue.word) return null;
	const runs = replaceInRuns(phraseRuns(phrase), issue.start, issue.end, suggestion);
	return rebuildPhraseFromRuns(runs, phrase.startTime, phrase.endTime, phrase.startTC, phrase.endTC, phrase.segments);
}

/** The editing port of the adaptation workspace, as far as the tab uses it. */
export interface TabEditingPort {
	read(): { phrases: Phrase[] };
	phrases: Readable<Phrase[]>;
	select(ids: readonly string[]): void;
	readOnly(): boolean;
	scope(): { kind: string; versionId?: string };
	commit(change: { kind: 'replace-cues'; deleteIds: string[]; upserts: Phrase[] }, label: string): void;
}

/** The scan's scope: the project, then the version being adapted or "source". */
export function scopeKey(projectId: string, port: TabEditingPort | null | undefined): string {
	const scope = port?.scope();
	return `${projectId}/${scope && scope.kind === 'adaptation' && scope.versionId ? scope.versionId : 'source'}`;
}

/** Writes a rebuilt phrase through the port (throws the refusal) or the project store. */
export function writePhrase(phrase: Phrase, change: RebuiltPhrase, port: TabEditingPort | null | undefined, update: (id: string, change: Partial<Phrase>) => boolean): boolean {
	if (port) {
		const current = port.read().phrases.find((p) => p.id === phrase.id);
		if (!current) throw new Error(MISSING_CUE);
		port.commit({ kind: 'replace-cues', deleteIds: [], upserts: [{ ...current, ...change, formatting: { ...current.formatting, ...change.formatting } }] }, EDIT_LABEL);
		return true;
	}
	return update(phrase.id, { ...change, formatting: { ...phrase.formatting, ...change.formatting } });
}
