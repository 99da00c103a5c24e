// Shapes shared by the proofreading client, its worker, its cache file and its views.

export type IssueType = 'spelling' | 'grammar';

/** One finding in a checked text (offsets in UTF-16 code units, end excluded). */
export interface CorrectionIssue {
	/** The type, ":", the start, ":" and the end. */
	id: string;
	start: number;
	end: number;
	word: string;
	type: IssueType;
	/** At most 5, in the engine's order. */
	suggestions: string[];
	message?: string;
	ruleId?: string;
}

/** A finding as the cache keeps it: no id, no type (the part it sits in tells). */
export interface StoredIssue {
	start: number;
	end: number;
	word: string;
	suggestions: string[];
	message?: string;
	ruleId?: string;
}

/** The cached findings of one phrase text, per kind. */
export interface CacheEntry {
	s?: StoredIssue[];
	g?: StoredIssue[];
}

export interface IgnoredRule {
	ruleId: string;
	label: string;
}

export interface ProofingLists {
	/** Normalised, distinct, sorted by character code. */
	dictWords: string[];
	/** Sorted by rule id. */
	ignoredRules: IgnoredRule[];
}

export interface SpellcheckSettings {
	enabled: boolean;
	grammarEnabled: boolean;
}

export type GrammarPhase = 'idle' | 'confirm' | 'downloading' | 'verifying' | 'installing' | 'error';

export interface GrammarRuntimeState {
	installed: boolean;
	phase: GrammarPhase;
	percent: number;
	neededBytes: number;
	error: string | null;
	/** The user still wants grammar on once the engine is installed (turning it off clears it). */
	wanted: boolean;
}

export interface BackgroundCheckState {
	running: boolean;
	phase: 'idle' | 'spelling' | 'grammar';
	total: number;
	done: number;
}

/** What the client and the scan read of a phrase. */
export interface CheckedPhrase {
	id: string;
	text: string;
	roleId?: string;
	startTC?: string;
	startTime?: number;
}

/** What the client reads of the open project. */
export interface ProofreadProject {
	metadata: { id: string };
	phrases: readonly CheckedPhrase[];
}

/**
 * Worker protocol. One "check" carries a batch of texts, answered in the same order: a pass over
 * thousands of phrases costs a few round trips, not one per phrase.
 */
export type ToWorker = { type: 'check'; id: number; texts: string[]; known: string[] };
export type FromWorker =
	| { type: 'ready' }
	| { type: 'error'; message: string }
	| { type: 'result'; id: number; issues: WorkerIssue[][] }
	| { type: 'result'; id: number; error: string };

/** A spelling finding as the worker answers it ("start-end" id). */
export interface WorkerIssue extends StoredIssue {
	id: string;
	type: 'spelling';
}
