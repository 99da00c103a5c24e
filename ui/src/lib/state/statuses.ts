// Project statuses and workspaces: the catalogues, how a project record resolves to one status
// and one workspace, the normalisation of the two preference keys that hold the user's status
// changes, and the filtering, sorting and counting of the project list. Pure functions; the
// preference operations that change statuses live with the preferences store.

export interface StatusOverride {
	label?: string;
	color?: string;
	order?: number;
}

export interface CustomStatus {
	key: string;
	label: string;
	color: string;
	order: number;
}

export interface StatusEntry {
	key: string;
	label: string;
	color: string;
	order: number;
	visible: boolean;
	builtin: boolean;
}

export interface StatusDisplay {
	label: string;
	color: string;
	order: number;
}

const BUILTIN_STATUSES: readonly { key: string; label: string; order: number; color: string }[] = [
	{ key: 'en-preparation', label: 'En préparation', order: 0, color: '#fbbf24' },
	{ key: 'doublage', label: 'En cours', order: 1, color: '#4ade80' },
	{ key: 'termine', label: 'Terminé', order: 2, color: '#8b93a7' }
];
export const BUILTIN_STATUS_KEYS: readonly string[] = BUILTIN_STATUSES.map((s) => s.key);
export const DEFAULT_STATUS = 'en-preparation';
export const DEFAULT_CUSTOM_STATUS_COLOR = '#8b93a7';
const UNKNOWN_STATUS_DISPLAY: StatusDisplay = { label: 'À définir', color: '#5b6472', order: Number.MAX_SAFE_INTEGER };

export const SUGGESTED_STATUSES: readonly { key: string; label: string; color: string }[] = [
	{ key: 'a-doubler', label: 'À doubler', color: '#fca5a5' },
	{ key: 'a-mixer', label: 'À mixer', color: '#93c5fd' },
	{ key: 'mixage', label: 'Mixage', color: '#60a5fa' }
];

export type WorkspaceKey = 'br' | 'dubbing' | 'mix';
export const WORKSPACES: readonly { key: WorkspaceKey; label: string; available: boolean; color: string; route: string }[] = [
	{ key: 'br', label: 'Bande rythmo', available: true, color: '#a78bfa', route: 'edit' },
	{ key: 'dubbing', label: 'Doublage', available: true, color: '#f87171', route: 'dubbing' },
	{ key: 'mix', label: 'Mixage', available: false, color: '#60a5fa', route: 'mix' }
];
const WORKSPACE_KEYS: readonly WorkspaceKey[] = WORKSPACES.map((w) => w.key);

export function isWorkspaceKey(v: unknown): v is WorkspaceKey {
	return typeof v === 'string' && (WORKSPACE_KEYS as readonly string[]).includes(v);
}
export function isAvailableWorkspace(v: unknown): v is WorkspaceKey {
	return WORKSPACES.some((w) => w.key === v && w.available);
}

export type ProjectKind = 'full' | 'dubbing-kit';

/** The fields of a project record the list and the workspaces read. */
export interface ListedProject {
	name: string;
	path?: string | null;
	status?: string | null;
	kind?: ProjectKind;
	workspace?: string;
	lastOpened: Date;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

export function statusCatalogue(overrides: Record<string, StatusOverride> = {}, custom: CustomStatus[] = []): StatusEntry[] {
	const out: StatusEntry[] = BUILTIN_STATUSES.map((b) => {
		const o = overrides[b.key] ?? {};
		return {
			key: b.key,
			label: nonEmpty(o.label) ? o.label.trim() : b.label,
			color: nonEmpty(o.color) ? o.color.trim() : b.color,
			order: typeof o.order === 'number' ? o.order : b.order,
			visible: true,
			builtin: true
		};
	});
	const taken = new Set(out.map((e) => e.key));
	for (const c of custom) {
		if (taken.has(c.key)) continue;
		taken.add(c.key);
		out.push({ key: c.key, label: c.label, color: c.color, order: c.order, visible: true, builtin: false });
	}
	// Array.prototype.sort is stable: built-ins stay first among equal orders.
	return out.sort((a, b) => a.order - b.order);
}

export function resolveStatus(status: string | null | undefined, catalogue?: StatusEntry[]): string {
	if (typeof status !== 'string') return DEFAULT_STATUS;
	const known = catalogue ? catalogue.some((e) => e.key === status) : BUILTIN_STATUS_KEYS.includes(status);
	return known ? status : DEFAULT_STATUS;
}

function statusDisplay(key: string | null | undefined, catalogue?: StatusEntry[]): StatusDisplay {
	if (!key) return UNKNOWN_STATUS_DISPLAY;
	const entries = catalogue ?? statusCatalogue();
	const e = entries.find((x) => x.key === key);
	return e ? { label: e.label, color: e.color, order: e.order } : UNKNOWN_STATUS_DISPLAY;
}

export function projectWorkspace(record: { kind?: ProjectKind; workspace?: string | null }): WorkspaceKey {
	if (record.kind === 'dubbing-kit') return 'dubbing';
	if (isAvailableWorkspace(record.workspace)) return record.workspace;
	return 'br';
}

export const workspaceToRoute = (w: string): string => (w === 'br' ? 'edit' : w);
export const routeToWorkspace = (segment: string): string => (segment === 'edit' ? 'br' : segment);

// --- normalisation of the preference keys -------------------------------------------------

export function normalizeStatusOverrides(value: unknown): Record<string, StatusOverride> {
	if (!isObject(value)) return {};
	const out: Record<string, StatusOverride> = {};
	for (const [key, v] of Object.entries(value)) {
		if (!isObject(v)) continue;
		const o: StatusOverride = {};
		if (nonEmpty(v.label)) o.label = v.label.trim();
		if (nonEmpty(v.color)) o.color = v.color.trim();
		if (typeof v.order === 'number' && Number.isFinite(v.order)) o.order = v.order;
		if (Object.keys(o).length > 0) out[key] = o;
	}
	return out;
}

export function normalizeCustomStatuses(value: unknown): CustomStatus[] {
	if (!Array.isArray(value)) return [];
	const seen = new Set<string>();
	const out: CustomStatus[] = [];
	for (const v of value) {
		if (!isObject(v) || !nonEmpty(v.key) || !nonEmpty(v.label)) continue;
		const key = v.key;
		if (BUILTIN_STATUS_KEYS.includes(key) || key === 'all' || seen.has(key)) continue;
		seen.add(key);
		out.push({
			key,
			label: v.label.trim(),
			color: nonEmpty(v.color) ? v.color.trim() : DEFAULT_CUSTOM_STATUS_COLOR,
			order: typeof v.order === 'number' && Number.isFinite(v.order) ? v.order : 100
		});
	}
	return out;
}

export function normalizeStatusFilter(value: unknown, catalogue: StatusEntry[]): string {
	if (value === 'all') return 'all';
	return typeof value === 'string' && catalogue.some((e) => e.visible && e.key === value) ? value : 'all';
}

export function normalizeWorkspaceFilter(value: unknown): string {
	return value === 'all' || isAvailableWorkspace(value) ? (value as string) : 'all';
}

/** "u-" and the label without accents, lower case, runs of other characters as "-". */
export function customStatusKey(label: string, taken: Iterable<string>): string {
	const slug = label
		.normalize('NFD')
		.replace(/\p{M}/gu, '')
		.toLowerCase()
		.replace(/[^a-z0-9]+/g, '-')
		.replace(/^-+|-+$/g, '');
	const key = 'u-' + (slug || 'statut');
	const used = new Set(taken);
	if (!used.has(key)) return key;
	for (let n = 2; ; n++) if (!used.has(`${key}-${n}`)) return `${key}-${n}`;
}

// --- the project list ------------------------------------------------------------------------

export type SortMode = 'recent' | 'name' | 'status';

export interface ListFilter {
	search?: string;
	statusFilter?: string;
	workspaceFilter?: string;
	sortMode?: string;
	sortDir?: string;
	catalogue?: StatusEntry[];
}

function matchesSearch(r: ListedProject, search: string): boolean {
	if (!search) return true;
	return `${r.name} ${r.path ?? ''}`.toLowerCase().includes(search);
}

const frenchCollator = new Intl.Collator('fr');

/** The list's comparison; "desc" reverses all of it, the tie-break included. */
export function projectComparator(mode: string = 'recent', dir?: string, catalogue?: StatusEntry[]): (a: ListedProject, b: ListedProject) => number {
	const direction = dir ?? (mode === 'recent' ? 'desc' : 'asc');
	const opened = (r: ListedProject) => r.lastOpened.getTime();
	const order = (r: ListedProject) => statusDisplay(resolveStatus(r.status, catalogue), catalogue).order;
	const base = (a: ListedProject, b: ListedProject): number => {
		if (mode === 'name') return frenchCollator.compare(a.name, b.name);
		if (mode === 'status') return order(a) - order(b) || opened(b) - opened(a);
		return opened(a) - opened(b);
	};
	const sign = direction === 'desc' ? -1 : 1;
	return (a, b) => sign * base(a, b);
}

export function filterProjects<T extends ListedProject>(records: T[], filter: ListFilter = {}): T[] {
	const search = (filter.search ?? '').trim().toLowerCase();
	const { statusFilter, workspaceFilter, catalogue } = filter;
	const passes = (r: T) =>
		matchesSearch(r, search) &&
		(!statusFilter || statusFilter === 'all' || resolveStatus(r.status, catalogue) === statusFilter) &&
		(!workspaceFilter || workspaceFilter === 'all' || projectWorkspace(r) === workspaceFilter);
	return records.filter(passes).sort(projectComparator(filter.sortMode ?? 'recent', filter.sortDir, catalogue));
}

export function countByStatus(records: ListedProject[], search = '', catalogue?: StatusEntry[]): Record<string, number> {
	const keys = catalogue ? catalogue.map((e) => e.key) : [...BUILTIN_STATUS_KEYS];
	const counts: Record<string, number> = Object.fromEntries(keys.map((k) => [k, 0]));
	const s = search.trim().toLowerCase();
	for (const r of records) {
		if (!matchesSearch(r, s)) continue;
		const key = resolveStatus(r.status, catalogue);
		counts[key] = (counts[key] ?? 0) + 1;
	}
	return counts;
}

export function countByWorkspace(records: ListedProject[], search = ''): Record<WorkspaceKey, number> {
	const counts: Record<WorkspaceKey, number> = { br: 0, dubbing: 0, mix: 0 };
	const s = search.trim().toLowerCase();
	for (const r of records) if (matchesSearch(r, s)) counts[projectWorkspace(r)]++;
	return counts;
}

function countWithStatus(records: { status?: string | null }[], key: string): number {
	return records.filter((r) => r.status === key).length;
}

// Names under which the home page and the cloud side call these services.
export const normalizeStatus = resolveStatus;
export const statusInfo = statusDisplay;
export const countProjectsWithStatus = countWithStatus;
export const visibleStatuses = (catalogue: StatusEntry[]): StatusEntry[] => catalogue.filter((e) => e.visible);
