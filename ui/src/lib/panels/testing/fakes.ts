// Stand-ins for the services the panels reach through their ports, driven by the tests.
import { vi } from 'vitest';
import type { GrammarActivationPort, PanelCommentsPort, PhraseCommentCount, ProofIssue, ProofreadingPort } from '../ports';

function watchers() {
	const fns = new Set<() => void>();
	return {
		watch(fn: () => void) {
			fns.add(fn);
			return () => void fns.delete(fn);
		},
		tell() {
			for (const fn of fns) fn();
		}
	};
}

/** A comment index: counts and unread mentions per phrase, `tell()` after changing them. */
export function fakeComments(init: { ready?: boolean; counts?: Record<string, PhraseCommentCount>; mentions?: string[] } = {}) {
	const w = watchers();
	const state = { ready: init.ready ?? true, counts: { ...(init.counts ?? {}) }, mentions: new Set(init.mentions ?? []) };
	const port: PanelCommentsPort = {
		ready: () => state.ready,
		count: (id) => state.counts[id] ?? null,
		unreadMention: (id) => state.mentions.has(id),
		openThread: vi.fn(),
		threadView: () => import('./ThreadProbe.svelte'),
		watch: w.watch
	};
	return { port, state, tell: w.tell };
}

/** Grammar checking off or on, its runtime installed or not. */
export function fakeGrammar(init: { enabled?: boolean; installed?: boolean; activate?: () => void | Promise<void> } = {}) {
	const w = watchers();
	const state = { enabled: init.enabled ?? false, installed: init.installed ?? false };
	const port: GrammarActivationPort = {
		enabled: () => state.enabled,
		installed: () => state.installed,
		activate: vi.fn(init.activate ?? (() => {})),
		watch: w.watch
	};
	return { port, state, tell: w.tell };
}

/** A proofreading client that answers every text with the same issues at once. */
export function fakeProofreading(issues: ProofIssue[]): ProofreadingPort {
	return {
		start: () => {},
		enabled: () => true,
		ready: () => true,
		check: async (_text, onSpelling) => {
			onSpelling(issues.filter((i) => i.type === 'spelling'));
			return issues;
		},
		recordIssues: () => {},
		ignoreWord: () => {},
		addToDictionary: () => {},
		ignoreRule: () => {},
		watch: () => () => {}
	};
}
