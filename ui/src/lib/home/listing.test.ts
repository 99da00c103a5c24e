// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { statusCatalogue } from '../state/statuses';
import { buildHomeListing, formatLastOpened, homeCounts, pageListing, type HomeItem, type HomeRow, type ViewValues } from './index';

const catalogue = statusCatalogue();
const at = (minutesAgo: number) => new Date(Date.UTC(2026, 5, 10, 12, 0) - minutesAgo * 60_000);
const row = (id: string, name: string, minutesAgo: number, extra: Partial<HomeRow> = {}): HomeRow => ({
	id,
	name,
	path: `/p/${name}.rezeru`,
	lastOpened: at(minutesAgo),
	status: null,
	...extra
});
const view = (v: Partial<ViewValues> = {}): ViewValues => ({
	statusFilter: 'all',
	workspaceFilter: 'all',
	sortMode: 'recent',
	sortDir: 'desc',
	search: '',
	openSeriesId: null,
	catalogue,
	...v
});
const names = (items: HomeItem[]) =>
	items.map((i) => (i.kind === 'series' ? `[${i.series.name} ${i.items.length}/${i.total}]` : i.project.name));

const series = [
	{ id: 's-vide', name: 'Zorro' },
	{ id: 's-a', name: 'Astrid' },
	{ id: 's-b', name: 'Bérénice' }
];
const rows = [
	row('1', 'Loose récent', 1),
	row('2', 'Astrid ep1', 5, { seriesId: 's-a', status: 'doublage' }),
	row('3', 'Astrid ep2', 50, { seriesId: 's-a' }),
	row('4', 'Bérénice ep1', 100, { seriesId: 's-b', status: 'termine' }),
	row('5', 'Orphelin', 10, { seriesId: 'gone' }),
	row('6', 'Vieux', 1000, { status: 'doublage' })
];

describe('home listing', () => {
	it.each([
		{
			name: 'recent descending: the empty folder first, then by newest opening',
			v: view(),
			expected: ['[Zorro 0/0]', 'Loose récent', '[Astrid 2/2]', 'Orphelin', '[Bérénice 1/1]', 'Vieux']
		},
		{
			name: 'status: every folder first by name',
			v: view({ sortMode: 'status', sortDir: 'asc' }),
			expected: ['[Astrid 2/2]', '[Bérénice 1/1]', '[Zorro 0/0]', 'Loose récent', 'Orphelin', 'Vieux']
		},
		{
			name: 'a search shows the matching series and the matching episode loose beside it',
			v: view({ search: 'astrid EP2' }),
			expected: ['Astrid ep2']
		},
		{
			name: 'a search on a series name lists its folder (as recent as its newest episode) and its episodes',
			v: view({ search: 'astrid' }),
			expected: ['[Astrid 2/2]', 'Astrid ep1', 'Astrid ep2']
		},
		{
			name: 'a status filter drops the folders left empty and keeps k of total',
			v: view({ statusFilter: 'doublage' }),
			expected: ['[Astrid 1/2]', 'Vieux']
		},
		{
			name: 'inside a series only its episodes, sorted',
			v: view({ openSeriesId: 's-a', sortMode: 'name', sortDir: 'desc' }),
			expected: ['Astrid ep2', 'Astrid ep1']
		}
	])('$name', ({ v, expected }) => {
		expect(names(buildHomeListing(rows, series, v))).toEqual(expected);
	});

	it('a row whose series is not listed stays a loose card; folders list their episodes newest first', () => {
		const items = buildHomeListing(rows, series, view({ sortMode: 'name', sortDir: 'asc' }));
		const astrid = items.find((i) => i.kind === 'series' && i.series.id === 's-a');
		expect(astrid?.kind === 'series' && astrid.items.map((r) => r.id)).toEqual(['2', '3']);
		expect(items.some((i) => i.kind === 'project' && i.project.id === '5')).toBe(true);
	});

	it('cloud rows come first as their own cards; broken rows are never counted', () => {
		const withCloud = [...rows, row('c', 'Nuage', 2000, { isCloud: true })];
		const v = view();
		const page = pageListing(withCloud, series, v, (r) => !!r.isCloud);
		expect(page.ordered[0].id).toBe('c');
		expect(page.cloudCards.map((r) => r.id)).toEqual(['c']);
		expect(page.selectable.map((r) => r.id)).toEqual(['c', '1', '5', '6']);
		expect(page.localCount).toBe(6);
		const counts = homeCounts(withCloud, v, (id) => id === '6');
		expect(counts.workspaceTotal).toBe(6);
		expect(counts.status).toMatchObject({ 'en-preparation': 4, doublage: 1, termine: 1 });
		expect(homeCounts(withCloud, view({ openSeriesId: 's-a', search: 'ep1' }), () => false).statusTotal).toBe(1);
	});
});

describe('formatLastOpened', () => {
	const now = new Date(2026, 5, 10, 9, 30);
	it.each([
		[new Date(now.getTime() + 5000), 'Dans le futur'],
		[new Date(now.getTime() - 30_000), "À l'instant"],
		[new Date(now.getTime() - 90_000), 'Il y a 1 minute'],
		[new Date(now.getTime() - 150_000), 'Il y a 2 minutes'],
		[new Date(2026, 5, 10, 7, 0), 'Il y a 2 heures'],
		[new Date(2026, 5, 9, 22, 0), 'Hier'],
		[new Date(2026, 5, 6, 12, 0), 'Il y a 4 jours'],
		[new Date(2026, 0, 3, 12, 0), '3 janv.'],
		[new Date(2025, 11, 24, 12, 0), '24 déc. 2025']
	])('%s reads %s', (date, text) => expect(formatLastOpened(date, now)).toBe(text));
});
