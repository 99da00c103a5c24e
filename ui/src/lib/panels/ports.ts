// Services of other parts of the interface that the editor panels call. Each has a "not present"
// default; the owning module plugs its implementation in with `setPanelPorts` when it loads.
import type { Readable } from 'svelte/store';
import type { Phrase } from '../document/types';
import { showNotice } from '../shell/notices';
import type { LazyLoader } from '../shell/lazySlots';

/** Phrases other collaborators edit, and the lock of the phrase typed in. */
export interface PanelLocksPort {
	/** Name of another collaborator who holds the phrase, or null. */
	heldBy(phraseId: string): string | null;
	/** Whether the current user holds the phrase. */
	holds(phraseId: string): boolean;
	acquire(phraseId: string, steal: boolean): void;
	release(phraseId: string): void;
	/** Called with every change of the room's locks; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

export interface ProofIssue {
	id: string;
	start: number;
	end: number;
	word: string;
	type: 'spelling' | 'grammar';
	suggestions: string[];
	message?: string;
	ruleId?: string;
}

/** The proofreading client; `null` while the local-engines module is not part of the build. */
export interface ProofreadingPort {
	/** Starts the checker (showing the inspector does). */
	start(): void;
	enabled(): boolean;
	ready(): boolean;
	/** Spelling issues first (`onSpelling`), then the full sorted list. */
	check(text: string, onSpelling: (issues: ProofIssue[]) => void): Promise<ProofIssue[]>;
	recordIssues(phraseId: string, issues: ProofIssue[]): void;
	ignoreWord(word: string): void;
	addToDictionary(word: string): void;
	ignoreRule(ruleId: string, label: string): void;
	/** Called when the checker's readiness, the dictionary or the ignored rules change. */
	watch(fn: () => void): () => void;
}

/** The role change dialog of the band, opened for some phrases. */
export interface RoleDialogPort {
	open(phraseIds: readonly string[]): void;
}

/** Messages shown to the user. */
export interface PanelNoticePort {
	info(message: string): void;
	warning(message: string): void;
}

/** A language version edited in the adaptation workspace. */
export interface EditingPort {
	read(): { phrases: Phrase[] };
	/** The version's phrases, told on every change. */
	phrases: Readable<Phrase[]>;
	selection: Readable<ReadonlySet<string>>;
	select(ids: readonly string[]): void;
	readOnly(): boolean;
	scope(): { kind: string; versionId?: string };
	commit(change: { kind: 'replace-cues'; deleteIds: string[]; upserts: Phrase[] }, label: string): void;
}

/** Grammar checking's activation (the local-engines module); null while it is not part of the build. */
export interface GrammarActivationPort {
	/** Grammar checking is on. */
	enabled(): boolean;
	/** The grammar runtime is installed on this machine. */
	installed(): boolean;
	/** Starts the activation of grammar checking. */
	activate(): void | Promise<void>;
	/** Called when either of the two states changes; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

/** Comments of one phrase's thread: those of its open thread, else of its resolved one. */
export interface PhraseCommentCount {
	count: number;
	resolved: boolean;
}

/** The comment index of a cloud project (the collaboration module); null while it is not part of the build. */
export interface PanelCommentsPort {
	/** The index of this project is loaded. */
	ready(projectId: string): boolean;
	/** Null when the phrase has no thread. */
	count(phraseId: string): PhraseCommentCount | null;
	/** The current user has an unread mention on the phrase. */
	unreadMention(phraseId: string): boolean;
	/** Asks the "commentaires" tab to open the phrase's thread. */
	openThread(phraseId: string): void;
	/** The thread view with its composer; mounted with `{ phraseId, excerpt }`. */
	threadView: LazyLoader;
	/** Called on every change of the index or the mentions; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

/** The series a project's roles come from (the series module owns it). */
export interface SeriesRolesPort {
	state: Readable<{ seriesId: string | null; seriesName: string | null; missing: boolean; retainedRoleIds: string[] }>;
	/** Forgets the series: the projects database and the document's series id. */
	detach(): void | Promise<void>;
}

export interface PanelPorts {
	locks: PanelLocksPort;
	proofreading: ProofreadingPort | null;
	grammar: GrammarActivationPort | null;
	comments: PanelCommentsPort | null;
	roleDialog: RoleDialogPort | null;
	notices: PanelNoticePort;
	series: SeriesRolesPort | null;
}

function defaults(): PanelPorts {
	return {
		locks: { heldBy: () => null, holds: () => false, acquire: () => {}, release: () => {}, watch: () => () => {} },
		proofreading: null,
		grammar: null,
		comments: null,
		roleDialog: null,
		notices: { info: (m) => void showNotice(m, 'info'), warning: (m) => void showNotice(m, 'warn', 5000) },
		series: null
	};
}

export const panelPorts: PanelPorts = defaults();

export function setPanelPorts(next: Partial<PanelPorts>): void {
	Object.assign(panelPorts, next);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		Object.assign(panelPorts, defaults());
	}
};
