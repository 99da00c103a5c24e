// The long jobs the status bar's tray summarises. Each job module (separation, proxies, exports,
// transcription, shot detection, cloud media…) registers one store of its current entry; the
// tray lists them in a fixed order and shares its collapsed state with the jobs' toasts.
import { derived, writable, type Readable } from 'svelte/store';
import type { StatusEntry } from './jobTray';

const JOB_ORDER = ['sep', 'center-cut', 'proxy', 'export', 'dub-export', 'tr', 'shot', 'native-cloud-audio', 'cloud-media'] as const;
export type JobSourceId = (typeof JOB_ORDER)[number];

/** The job toasts are visible while `expanded` is true. */
export const jobTrayState = writable<{ expanded: boolean }>({ expanded: true });

const sources = writable<Partial<Record<JobSourceId, Readable<StatusEntry | null>>>>({});

/** Registers a job's entry store; the answer removes it. */
export function registerJobSource(id: JobSourceId, entry: Readable<StatusEntry | null>): () => void {
	sources.update((s) => ({ ...s, [id]: entry }));
	return () =>
		sources.update((s) => {
			if (s[id] !== entry) return s;
			const next = { ...s };
			delete next[id];
			return next;
		});
}

/** The current entries, in the tray's order. */
export const jobEntries: Readable<StatusEntry[]> = derived(sources, ($sources, set) => {
	const stores = JOB_ORDER.flatMap((id) => ($sources[id] ? [$sources[id]] : []));
	if (stores.length === 0) {
		set([]);
		return;
	}
	return derived(stores, (values) => values.filter((v): v is StatusEntry => v !== null)).subscribe(set);
}, [] as StatusEntry[]);

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		sources.set({});
		jobTrayState.set({ expanded: true });
	}
};
