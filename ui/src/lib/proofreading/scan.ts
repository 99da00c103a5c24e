// The corrections scan behind the "Corrections" tab: every phrase checked through the client's
// pool, the phrases with findings kept by id. Scans are numbered; only the latest stores results.
import { writable, type Readable } from 'svelte/store';
import type { ProofreadingClient } from './client';
import type { CheckedPhrase, CorrectionIssue } from './types';

/** Phrases checked and stored together. */
export const SCAN_CHUNK = 250;

export interface CorrectionsScanState {
	status: 'idle' | 'scanning' | 'done' | 'cancelled';
	processed: number;
	total: number;
	/** Phrase id → its findings; only phrases with at least one. */
	results: ReadonlyMap<string, CorrectionIssue[]>;
}

export interface CorrectionsScan extends Readable<CorrectionsScanState> {
	scanCorrections(options?: { force?: boolean; phrases?: readonly CheckedPhrase[] }): Promise<void>;
	cancelCorrectionsScan(): void;
	resetCorrectionsScan(): void;
	setPhraseCorrections(phraseId: string, issues: readonly CorrectionIssue[]): void;
}

export function createCorrectionsScan(client: ProofreadingClient, projectPhrases: () => readonly CheckedPhrase[]): CorrectionsScan {
	const store = writable<CorrectionsScanState>({ status: 'idle', processed: 0, total: 0, results: new Map() });
	let scanNumber = 0;

	function setResult(phraseId: string, issues: readonly CorrectionIssue[]): void {
		store.update((s) => {
			if (issues.length === 0 && !s.results.has(phraseId)) return s;
			const results = new Map(s.results);
			if (issues.length > 0) results.set(phraseId, [...issues]);
			else results.delete(phraseId);
			return { ...s, results };
		});
	}

	return {
		subscribe: store.subscribe,
		async scanCorrections(options = {}) {
			const number = ++scanNumber;
			const latest = () => number === scanNumber;
			const phrases = [...(options.phrases ?? projectPhrases())];
			if (options.force) client.forgetTexts(phrases.map((p) => p.text));
			store.set({ status: 'scanning', processed: 0, total: phrases.length, results: new Map() });
			// A chunk of phrases is checked at once and stored in one update: thousands of phrases
			// cost a few dozen store updates, and the progress still moves.
			for (let i = 0; i < phrases.length; i += SCAN_CHUNK) {
				const chunk = phrases.slice(i, i + SCAN_CHUNK);
				const texts = chunk.map((p) => p.text).filter((t): t is string => typeof t === 'string' && t.trim() !== '');
				const found = texts.length > 0 ? await client.checkTexts(texts).catch(() => new Map<string, CorrectionIssue[]>()) : new Map<string, CorrectionIssue[]>();
				if (!latest()) return;
				store.update((s) => {
					const results = new Map(s.results);
					for (const phrase of chunk) {
						const issues = found.get(phrase.text) ?? [];
						if (issues.length > 0) results.set(phrase.id, issues.map((issue) => ({ ...issue, suggestions: [...issue.suggestions] })));
						else results.delete(phrase.id);
					}
					return { ...s, results, processed: s.processed + chunk.length };
				});
			}
			if (latest()) store.update((s) => ({ ...s, status: 'done' }));
		},
		cancelCorrectionsScan() {
			scanNumber++;
			store.update((s) => ({ ...s, status: 'cancelled' }));
		},
		resetCorrectionsScan() {
			scanNumber++;
			store.set({ status: 'idle', processed: 0, total: 0, results: new Map() });
		},
		setPhraseCorrections: setResult
	};
}
