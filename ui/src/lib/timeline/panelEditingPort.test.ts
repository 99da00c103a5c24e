import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { Phrase } from '../document/types';
import { currentProject } from '../state/projectStore';
import type { BandEditingPort } from './cueLane';
import { panelEditingPort } from './panelEditingPort';

// A version's band port as the adaptation workspace hands it to the edit layout.
function versionPort(initial: Phrase[]) {
	let phrases = initial;
	let selected = new Set<string>();
	const listeners = new Set<() => void>();
	const commits: { change: unknown; label?: string }[] = [];
	const port = {
		scope: { kind: 'adaptation', versionId: 'es-v' },
		read: () => ({ tracks: [], phrases }),
		readOnly: false,
		selectedIds: () => new Set(selected),
		select: (ids: readonly string[]) => {
			selected = new Set(ids);
			for (const l of listeners) l();
		},
		onSelectionChange: (l: () => void) => {
			listeners.add(l);
			return () => void listeners.delete(l);
		},
		commit: (change: unknown, options?: { label?: string }) => void commits.push({ change, label: options?.label })
	} as unknown as BandEditingPort;
	return { port, commits, setPhrases: (next: Phrase[]) => (phrases = next), listeners };
}

afterEach(() => currentProject.set(null));

describe('the side panel on a version edited alone', () => {
	it('reads, selects and commits through the band port, whoever changes the selection', () => {
		const v = versionPort([phrase({ id: 'es1', startTime: 1, endTime: 2 })]);
		const panel = panelEditingPort(v.port);
		expect(panel.scope()).toEqual({ kind: 'adaptation', versionId: 'es-v' });
		expect(panel.read().phrases.map((p) => p.id)).toEqual(['es1']);

		const seen: string[][] = [];
		const stop = panel.selection.subscribe((s) => seen.push([...s]));
		panel.select(['es1']);
		v.port.select([]);
		expect(seen).toEqual([[], ['es1'], []]);
		stop();
		expect(v.listeners.size).toBe(0);

		const change = { kind: 'replace-cues' as const, deleteIds: ['es1'], upserts: [] };
		panel.commit(change, 'Supprimer les répliques adaptées');
		expect(v.commits).toEqual([{ change, label: 'Supprimer les répliques adaptées' }]);
	});

	it('reads the phrases again on every change of the open project', () => {
		const v = versionPort([phrase({ id: 'es1', startTime: 1, endTime: 2 })]);
		const panel = panelEditingPort(v.port);
		currentProject.set(makeDoc());
		expect(get(panel.phrases).map((p) => p.id)).toEqual(['es1']);
		v.setPhrases([phrase({ id: 'es1', startTime: 1, endTime: 2 }), phrase({ id: 'es2', startTime: 3, endTime: 4 })]);
		currentProject.set(makeDoc());
		expect(get(panel.phrases).map((p) => p.id)).toEqual(['es1', 'es2']);
	});
});
