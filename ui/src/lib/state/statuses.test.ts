import { describe, expect, it } from 'vitest';
import {
	countByStatus,
	countByWorkspace,
	customStatusKey,
	filterProjects,
	normalizeCustomStatuses,
	projectWorkspace,
	statusCatalogue,
	type ListedProject
} from './statuses';

const p = (name: string, over: Partial<ListedProject> = {}): ListedProject => ({ name, lastOpened: new Date(0), ...over });

describe('statuses', () => {
	it('resolves unknown statuses to the default for lists and counts', () => {
		const counts = countByStatus([p('a', { status: 'archive' }), p('b', { status: 'termine' })]);
		expect(counts).toEqual({ 'en-preparation': 1, doublage: 0, termine: 1 });
	});

	it.each([
		['Été à doubler !', [], 'u-ete-a-doubler'],
		['Été à doubler !', ['u-ete-a-doubler'], 'u-ete-a-doubler-2'],
		['!!!', [], 'u-statut']
	])('key of %s', (label, taken, key) => {
		expect(customStatusKey(label, taken)).toBe(key);
	});

	it('drops custom statuses named like built-ins or "all"', () => {
		expect(normalizeCustomStatuses([{ key: 'doublage', label: 'x' }, { key: 'all', label: 'y' }, { key: 'k', label: 'z', order: 3 }])).toEqual([
			{ key: 'k', label: 'z', color: '#8b93a7', order: 3 }
		]);
	});

	it('overrides keep built-ins first among equal orders', () => {
		const c = statusCatalogue({ termine: { order: 0, label: ' Fini ' } }, [{ key: 'u-x', label: 'X', color: '#000', order: 0 }]);
		expect(c.map((e) => [e.key, e.label])).toEqual([
			['en-preparation', 'En préparation'],
			['termine', 'Fini'],
			['u-x', 'X'],
			['doublage', 'En cours']
		]);
	});
});

describe('workspaces and list', () => {
	it('a dubbing kit is always in "dubbing"; an unavailable workspace counts as "br"', () => {
		expect(projectWorkspace({ kind: 'dubbing-kit', workspace: 'br' })).toBe('dubbing');
		expect(countByWorkspace([p('a', { workspace: 'mix' }), p('b', { kind: 'dubbing-kit', workspace: 'br' })])).toEqual({ br: 1, dubbing: 1, mix: 0 });
	});

	it('sorting by status descending puts the highest order first, then the least recently opened', () => {
		const list = [
			p('a', { status: 'doublage', lastOpened: new Date(2) }),
			p('b', { status: 'termine', lastOpened: new Date(1) }),
			p('c', { status: 'doublage', lastOpened: new Date(1) }),
			p('d', { status: null, lastOpened: new Date(5) })
		];
		expect(filterProjects(list, { sortMode: 'status', sortDir: 'desc' }).map((r) => r.name)).toEqual(['b', 'c', 'a', 'd']);
		expect(filterProjects(list).map((r) => r.name)).toEqual(['d', 'a', 'b', 'c']);
	});

	it('filters by search over name and path, status and workspace', () => {
		const list = [p('Alpha', { path: '/x/Épisode.rezeru' }), p('Beta', { status: 'termine' })];
		expect(filterProjects(list, { search: ' épisode ' }).map((r) => r.name)).toEqual(['Alpha']);
		expect(filterProjects(list, { statusFilter: 'en-preparation' }).map((r) => r.name)).toEqual(['Alpha']);
		expect(filterProjects(list, { sortMode: 'name' }).map((r) => r.name)).toEqual(['Alpha', 'Beta']);
	});
});
