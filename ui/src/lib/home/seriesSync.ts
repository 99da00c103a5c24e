// Keeps the series file of the open episode up to date: roles, signs and role categories edited
// in the editor are written to the series about 800 ms after the last change, so that the next
// episode opened gets them. Everything runs on the interface's event loop; the attach generation
// makes a late answer of an older attach harmless.
import { get, writable, type Readable } from 'svelte/store';
import { deepCopy } from '../document/clone';
import type { CustomSign, ProjectDocument, Role, RoleCategory } from '../document/types';
import { currentProject, customSigns, isDirty, roleCategories, roles } from '../state/project';
import { projectsDatabase } from '../state/projectsDatabase';
import { homePorts } from './ports';
import { isSafeSeriesId, mergeSeriesIntoProject, seriesKey, type Series } from './seriesModel';
import { seriesService } from './seriesService';

export interface SeriesSyncState {
	seriesId: string | null;
	seriesName: string | null;
	missing: boolean;
	retainedRoleIds: string[];
}

const idle = (): SeriesSyncState => ({ seriesId: null, seriesName: null, missing: false, retainedRoleIds: [] });

export const seriesSyncState = writable<SeriesSyncState>(idle());

const SERIES_WRITE_DELAY_MS = 800;

export interface SeriesSyncDeps {
	readRow(id: string): Promise<{ seriesId?: string | null; isCloud?: boolean } | null>;
	clearRowSeries(id: string): Promise<void>;
	readSeries(id: string): Promise<Series | null>;
	writeSeries(series: Series): Promise<Series>;
	isCloudProject(id: string): boolean;
	current: Readable<ProjectDocument | null>;
	roles: Readable<Role[]>;
	customSigns: Readable<CustomSign[]>;
	roleCategories: Readable<RoleCategory[]>;
	markDirty(): void;
	clearDocumentSeries(): void;
}

let deps: SeriesSyncDeps = {
	readRow: (id) => projectsDatabase.getProjectById(id),
	clearRowSeries: (id) => projectsDatabase.setProjectSeries(id, null),
	readSeries: (id) => seriesService.read(id),
	writeSeries: (s) => seriesService.write(s),
	isCloudProject: (id) => homePorts.cloud.isCloudProject(id),
	current: currentProject,
	roles,
	customSigns,
	roleCategories,
	markDirty: () => isDirty.set(true),
	clearDocumentSeries: () =>
		currentProject.update((doc) => {
			if (!doc) return doc;
			const metadata = { ...doc.metadata };
			delete metadata.seriesId;
			return { ...doc, metadata };
		})
};

interface Payload {
	projectId: string;
	series: Series;
	roles: Role[];
	customSigns: CustomSign[];
	roleCategories: RoleCategory[];
	retainedRoleIds: string[];
	retainedCategoryIds: string[];
	key: string;
}

let armedId: string | null = null;
let heldSeries: Series | null = null;
let lastKey: string | null = null;
let retainedRoleIds: string[] = [];
let retainedCategoryIds: string[] = [];
let pending: Payload | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let subscriptions: (() => void)[] = [];
let generation = 0;
let attachingId: string | null = null;

const openId = (): string | null => get(deps.current)?.metadata?.id ?? null;

function endSubscriptions(): void {
	for (const off of subscriptions) off();
	subscriptions = [];
}

function forget(): void {
	pending = null;
	armedId = null;
	heldSeries = null;
	lastKey = null;
	retainedRoleIds = [];
	retainedCategoryIds = [];
	seriesSyncState.set(idle());
}

function scheduleWrite(): void {
	const doc = get(deps.current);
	if (!doc || !armedId || doc.metadata.id !== armedId || !heldSeries) return;
	const r = deepCopy(doc.roles ?? []);
	const s = deepCopy(doc.customSigns ?? []);
	const c = deepCopy(doc.roleCategories ?? []);
	pending = {
		projectId: armedId,
		series: heldSeries,
		roles: r,
		customSigns: s,
		roleCategories: c,
		retainedRoleIds: [...retainedRoleIds],
		retainedCategoryIds: [...retainedCategoryIds],
		key: seriesKey(r, s, c)
	};
	if (timer) clearTimeout(timer);
	timer = setTimeout(() => {
		timer = null;
		const p = pending;
		pending = null;
		if (p) void flush(p);
	}, SERIES_WRITE_DELAY_MS);
}

async function flush(p: Payload): Promise<void> {
	if (p.key === lastKey && p.projectId === armedId) return;
	const retainedRoles = new Set(p.retainedRoleIds);
	const retainedCats = new Set(p.retainedCategoryIds);
	const next: Series = {
		...p.series,
		roles: p.roles.filter((r) => !retainedRoles.has(r.id)),
		customSigns: p.customSigns,
		roleCategories: p.roleCategories.filter((c) => !retainedCats.has(c.id))
	};
	try {
		const written = await deps.writeSeries(next);
		if (armedId === p.projectId && heldSeries?.id === next.id) {
			heldSeries = written;
			lastKey = p.key;
		}
	} catch (err) {
		console.warn('[series-sync] écriture série échouée (retentera au prochain changement):', err);
	}
}

/** Ends any sync; a pending write is flushed first. */
export function disarmSeriesSync(): void {
	generation++;
	attachingId = null;
	endSubscriptions();
	if (timer) {
		clearTimeout(timer);
		timer = null;
		const p = pending;
		if (p) {
			try {
				void flush(p);
			} catch (err) {
				console.warn('[series-sync] flush final au désarmement échoué :', err);
			}
		}
	}
	forget();
}

/** Called by the project loader for every project it opens, before it becomes current. */
export async function attachSeriesOnOpen(projectId: string, doc: ProjectDocument): Promise<void> {
	disarmSeriesSync();
	const mine = ++generation;
	attachingId = projectId;
	let row: { seriesId?: string | null; isCloud?: boolean } | null;
	try {
		row = await deps.readRow(projectId);
	} catch (err) {
		console.warn('[series-sync] lecture BDD du projet échouée (ouverture sans série) :', err);
		if (generation === mine) attachingId = null;
		return;
	}
	if (generation !== mine) return;
	const stop = () => {
		attachingId = null;
	};
	if (!row) return stop();
	if (row.isCloud || deps.isCloudProject(projectId)) return stop();
	const meta = doc.metadata as unknown as Record<string, unknown>;
	// A series id that could not name a file reads as no series.
	if (!row.seriesId || !isSafeSeriesId(row.seriesId)) {
		if ('seriesId' in meta) delete meta.seriesId;
		return stop();
	}
	const seriesId = row.seriesId;
	meta.seriesId = seriesId;
	const series = await deps.readSeries(seriesId);
	if (generation !== mine) return;
	if (!series) {
		seriesSyncState.set({ seriesId, seriesName: null, missing: true, retainedRoleIds: [] });
		return stop();
	}
	const merged = mergeSeriesIntoProject(doc, series);
	armedId = projectId;
	heldSeries = series;
	lastKey = seriesKey(doc.roles ?? [], doc.customSigns ?? [], doc.roleCategories ?? []);
	retainedRoleIds = merged.retainedRoleIds;
	retainedCategoryIds = merged.retainedCategoryIds;
	seriesSyncState.set({ seriesId, seriesName: series.name, missing: false, retainedRoleIds: [...merged.retainedRoleIds] });
	for (const store of [deps.roles, deps.customSigns, deps.roleCategories] as Readable<unknown>[]) {
		let first = true;
		subscriptions.push(
			store.subscribe(() => {
				if (first) {
					first = false;
					return;
				}
				scheduleWrite();
			})
		);
	}
	stop();
}

/** The load of that project was cancelled after its attach. */
export function abortSeriesAttach(projectId: string): void {
	if (attachingId === projectId) {
		generation++;
		attachingId = null;
	}
	if (armedId === projectId) {
		endSubscriptions();
		if (timer) clearTimeout(timer);
		timer = null;
		forget();
	}
}

/** The project became a cloud project. */
export function releaseSeriesSync(projectId: string): void {
	if (armedId === projectId || attachingId === projectId) disarmSeriesSync();
}

/** "Détacher" of the editor's series banner. */
export async function detachCurrentProjectFromSeries(): Promise<void> {
	const id = openId();
	if (!id) return;
	try {
		await deps.clearRowSeries(id);
	} catch (err) {
		console.warn('[series-sync] détachement de la série échoué (BDD) :', err);
		return;
	}
	if (openId() !== id) return;
	deps.clearDocumentSeries();
	deps.markDirty();
	disarmSeriesSync();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<SeriesSyncDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		endSubscriptions();
		if (timer) clearTimeout(timer);
		timer = null;
		generation = 0;
		attachingId = null;
		forget();
	}
};
