// The home page's listing: series folders and project cards, filtered, searched and ordered,
// and the counts of the sidebar and header. Pure: computed from the in-memory rows.
import { filterProjects, projectComparator, projectWorkspace, resolveStatus, type ListedProject, type StatusEntry } from '../state/statuses';

export interface HomeRow extends ListedProject {
	id: string;
	seriesId?: string | null;
	isCloud?: boolean;
}

export interface SeriesRef {
	id: string;
	name: string;
}

export interface ViewValues {
	statusFilter: string;
	workspaceFilter: string;
	sortMode: string;
	sortDir: string;
	search: string;
	openSeriesId: string | null;
	catalogue: StatusEntry[];
}

export type HomeItem<R extends HomeRow = HomeRow, S extends SeriesRef = SeriesRef> =
	| { kind: 'project'; project: R }
	| { kind: 'series'; series: S; items: R[]; total: number };

const collator = new Intl.Collator('fr');
const EPOCH = new Date(0);

const filtersActive = (v: ViewValues) => v.statusFilter !== 'all' || v.workspaceFilter !== 'all';

// The lower-cased "name path" of each row, computed once per row object: a keystroke then tests
// every row without building its text again.
const haystacks = new WeakMap<object, string>();
function haystack(r: ListedProject): string {
	let h = haystacks.get(r);
	if (h === undefined) {
		h = `${r.name} ${r.path ?? ''}`.toLowerCase();
		haystacks.set(r, h);
	}
	return h;
}
const searchText = (v: ViewValues) => v.search.trim().toLowerCase();
const matching = <R extends ListedProject>(rows: R[], search: string): R[] => (search ? rows.filter((r) => haystack(r).includes(search)) : rows);

function sorted<R extends HomeRow>(rows: R[], v: ViewValues, withSearch: boolean): R[] {
	const search = withSearch ? searchText(v) : '';
	return filterProjects(matching(rows, search), {
		search: '',
		statusFilter: v.statusFilter,
		workspaceFilter: v.workspaceFilter,
		sortMode: v.sortMode,
		sortDir: v.sortDir,
		catalogue: v.catalogue
	});
}

const newestFirst = <R extends HomeRow>(rows: R[]): R[] => [...rows].sort((a, b) => b.lastOpened.getTime() - a.lastOpened.getTime());

/** `presorted`: the rows already through the search, filters and sort (the page has them). */
export function buildHomeListing<R extends HomeRow, S extends SeriesRef>(rows: R[], seriesList: S[], v: ViewValues, presorted?: R[]): HomeItem<R, S>[] {
	if (v.openSeriesId) {
		return sorted(
			rows.filter((r) => r.seriesId === v.openSeriesId),
			v,
			true
		).map((project) => ({ kind: 'project', project }));
	}
	const groups = new Map<string, R[]>(seriesList.map((s) => [s.id, []]));
	const loose: R[] = [];
	for (const r of rows) {
		const group = r.seriesId ? groups.get(r.seriesId) : undefined;
		if (group) group.push(r);
		else loose.push(r);
	}
	const active = filtersActive(v);
	let folders: HomeItem<R, S>[] = seriesList.map((series) => {
		const group = groups.get(series.id) ?? [];
		const items = newestFirst(active ? sorted(group, v, false) : group);
		return { kind: 'series', series, items, total: group.length };
	});
	if (active) folders = folders.filter((f) => f.kind === 'series' && f.items.length > 0);
	const search = v.search.trim().toLowerCase();
	let items: HomeItem<R, S>[];
	if (search) {
		const matchingFolders = folders.filter((f) => f.kind === 'series' && f.series.name.toLowerCase().includes(search));
		items = [...matchingFolders, ...(presorted ?? sorted(rows, v, true)).map((project) => ({ kind: 'project' as const, project }))];
	} else {
		const looseRows = active ? sorted(loose, v, false) : loose;
		items = [...folders, ...looseRows.map((project) => ({ kind: 'project' as const, project }))];
	}
	return orderHomeItems(items, v.sortMode, v.sortDir, v.catalogue);
}

/** Empty folders (every folder when sorting by status) first by name; then the rest. */
export function orderHomeItems<R extends HomeRow, S extends SeriesRef>(
	items: HomeItem<R, S>[],
	sortMode: string,
	sortDir: string,
	catalogue: StatusEntry[]
): HomeItem<R, S>[] {
	const head: HomeItem<R, S>[] = [];
	const rest: HomeItem<R, S>[] = [];
	for (const item of items) {
		if (item.kind === 'series' && (item.items.length === 0 || sortMode === 'status')) head.push(item);
		else rest.push(item);
	}
	head.sort((a, b) => collator.compare((a as { series: S }).series.name, (b as { series: S }).series.name));
	const compare = projectComparator(sortMode, sortDir, catalogue);
	const asRow = (item: HomeItem<R, S>): ListedProject => {
		if (item.kind === 'project') return item.project;
		const newest = item.items.reduce<Date>((m, r) => (r.lastOpened > m ? r.lastOpened : m), EPOCH);
		return { name: item.series.name, path: '', status: null, lastOpened: newest };
	};
	const keyed = rest.map((item) => ({ item, row: asRow(item) }));
	keyed.sort((a, b) => compare(a.row, b.row));
	return [...head, ...keyed.map((k) => k.item)];
}

export interface HomeCounts {
	workspace: Record<string, number>;
	workspaceTotal: number;
	status: Record<string, number>;
	statusTotal: number;
}

/** Sidebar and header counts; broken rows never count. */
export function homeCounts(rows: HomeRow[], v: ViewValues, isBroken: (id: string) => boolean): HomeCounts {
	let counted = rows.filter((r) => !isBroken(r.id));
	if (v.openSeriesId) counted = counted.filter((r) => r.seriesId === v.openSeriesId);
	const found = matching(counted, searchText(v));
	const workspace: Record<string, number> = { br: 0, dubbing: 0, mix: 0 };
	const status: Record<string, number> = Object.fromEntries(v.catalogue.map((e) => [e.key, 0]));
	let workspaceTotal = 0;
	let statusTotal = 0;
	for (const r of found) {
		const ws = projectWorkspace(r);
		workspace[ws] = (workspace[ws] ?? 0) + 1;
		workspaceTotal++;
		if (v.workspaceFilter !== 'all' && ws !== v.workspaceFilter) continue;
		const key = resolveStatus(r.status, v.catalogue);
		status[key] = (status[key] ?? 0) + 1;
		statusTotal++;
	}
	return { workspace, workspaceTotal, status, statusTotal };
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const shortDate = new Intl.DateTimeFormat('fr-FR', { day: 'numeric', month: 'short' });
const shortDateYear = new Intl.DateTimeFormat('fr-FR', { day: 'numeric', month: 'short', year: 'numeric' });

const dayNumber = (d: Date) => Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000 + 0.5);
const plural = (n: number, word: string) => `${n} ${word}${n >= 2 ? 's' : ''}`;

export function formatLastOpened(date: Date, now: Date = new Date()): string {
	const d = now.getTime() - date.getTime();
	if (!Number.isFinite(d)) return '';
	if (d < 0) return 'Dans le futur';
	if (d < MINUTE) return "À l'instant";
	if (d < HOUR) return `Il y a ${plural(Math.floor(d / MINUTE), 'minute')}`;
	const days = Math.round(dayNumber(now) - dayNumber(date));
	if (d < 24 * HOUR && days === 0) return `Il y a ${plural(Math.floor(d / HOUR), 'heure')}`;
	if (days === 1) return 'Hier';
	if (days >= 2 && days <= 7) return `Il y a ${plural(days, 'jour')}`;
	return (date.getFullYear() === now.getFullYear() ? shortDate : shortDateYear).format(date);
}

export interface PageListing<R extends HomeRow, S extends SeriesRef> {
	/** Sorted rows, cloud rows first when there is one. */
	ordered: R[];
	cloudCards: R[];
	local: HomeItem<R, S>[];
	/** The cards that can be selected, in display order. */
	selectable: R[];
	hasCloud: boolean;
	/** Non-cloud rows among the ordered rows. */
	localCount: number;
}

export function pageListing<R extends HomeRow, S extends SeriesRef>(
	rows: R[],
	seriesList: S[],
	v: ViewValues,
	isCloud: (r: R) => boolean
): PageListing<R, S> {
	const sortedRows = sorted(rows, v, true);
	const hasCloud = rows.some(isCloud);
	const ordered = hasCloud ? [...sortedRows.filter(isCloud), ...sortedRows.filter((r) => !isCloud(r))] : sortedRows;
	const cloudCards = v.openSeriesId ? [] : ordered.filter(isCloud);
	const local = buildHomeListing(
		rows.filter((r) => !isCloud(r)),
		seriesList,
		v,
		searchText(v) && !v.openSeriesId ? sortedRows.filter((r) => !isCloud(r)) : undefined
	);
	const selectable = [...cloudCards, ...local.flatMap((i) => (i.kind === 'project' ? [i.project] : []))];
	return { ordered, cloudCards, local, selectable, hasCloud, localCount: ordered.filter((r) => !isCloud(r)).length };
}

/** The header's count: counted selectable cards in a series, else counted ordered rows. */
export function headerCount<R extends HomeRow>(p: PageListing<R, SeriesRef>, inSeries: boolean, isBroken: (id: string) => boolean): number {
	return (inSeries ? p.selectable : p.ordered).filter((r) => !isBroken(r.id)).length;
}

/** Cards drawn in the first frame of the grid when the window's size is not known. */
export const FIRST_CARDS = 24;
/** Cards added each following frame until the whole listing is drawn. */
const CARDS_PER_FRAME = 48;

/** The number of cards to draw in the next frame. */
export function nextDrawnCount(drawn: number, total: number): number {
	return Math.min(total, Math.max(drawn, FIRST_CARDS) + CARDS_PER_FRAME);
}
