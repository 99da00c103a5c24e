// The series file: its shape, the validity rule, the key that detects a change of the shared
// cast, and the five pure operations between a series and a project document.
import { deepCopy } from '../document/clone';
import { isSafeIdComponent } from '../text';
import type { CustomSign, ProjectDocument, Role, RoleCategory } from '../document/types';

export interface TrackTemplateEntry {
	name: string;
	height: number;
	roleId?: string;
	nameIsCustom?: boolean;
	colorIsCustom?: boolean;
	color?: string;
}

export interface SeriesDefaults {
	startTimecodeOffset?: number;
	appliedPresetId?: string;
	previewTimelineBgColor?: string;
	forceBoldAll?: boolean;
}

export interface Series {
	version: string;
	id: string;
	name: string;
	createdAt: string;
	updatedAt: string;
	roles: Role[];
	customSigns: CustomSign[];
	roleCategories?: RoleCategory[];
	trackTemplate?: TrackTemplateEntry[];
	defaults?: SeriesDefaults;
	[key: string]: unknown;
}

export const SERIES_VERSION = '1.0.0';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function isValidSeries(v: unknown): v is Series {
	return (
		isObject(v) &&
		typeof v.id === 'string' &&
		typeof v.name === 'string' &&
		typeof v.version === 'string' &&
		Array.isArray(v.roles) &&
		Array.isArray(v.customSigns)
	);
}

/** An id may name a file only when it is one plain path component. */
export const isSafeSeriesId = isSafeIdComponent;

export const normalizedName = (name: string): string => name.trim().toLocaleLowerCase('fr');

const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

/** The JSON text identifying roles, signs and categories, order included. */
export function seriesKey(roles: readonly Role[], signs: readonly CustomSign[], categories: readonly RoleCategory[]): string {
	return JSON.stringify([
		roles.map((r) => [
			r.id,
			r.name,
			r.color,
			r.font,
			orNull(r.avatar as string | undefined),
			r.isVisible,
			r.sortOrder,
			orNull(r.categoryId),
			orNull(r.performer),
			orNull(r.lineRate)
		]),
		signs.map((s) => [s.code, orNull(s.label)]),
		categories.map((c) => [c.id, c.name, c.sortOrder])
	]);
}

export const documentSeriesKey = (doc: ProjectDocument): string =>
	seriesKey(doc.roles ?? [], doc.customSigns ?? [], doc.roleCategories ?? []);

export interface MergeIntoProjectResult {
	changed: boolean;
	retainedRoleIds: string[];
	retainedCategoryIds: string[];
}

/** An episode opens: it takes the series' cast and keeps its own roles that phrases still use. */
export function mergeSeriesIntoProject(doc: ProjectDocument, series: Series): MergeIntoProjectResult {
	const before = documentSeriesKey(doc);
	const seriesRoleIds = new Set(series.roles.map((r) => r.id));
	const used = new Set((doc.phrases ?? []).map((p) => p.roleId).filter((id): id is string => typeof id === 'string'));
	const retained = (doc.roles ?? []).filter((r) => !seriesRoleIds.has(r.id) && used.has(r.id));
	const seriesCategories = series.roleCategories ?? [];
	const seriesCategoryIds = new Set(seriesCategories.map((c) => c.id));
	const wanted = new Set(retained.map((r) => r.categoryId).filter((id): id is string => !!id && !seriesCategoryIds.has(id)));
	const retainedCategories = (doc.roleCategories ?? []).filter((c) => wanted.has(c.id));
	doc.roles = [...deepCopy(series.roles), ...retained];
	doc.customSigns = deepCopy(series.customSigns);
	doc.roleCategories = [...deepCopy(seriesCategories), ...retainedCategories];
	return {
		changed: documentSeriesKey(doc) !== before,
		retainedRoleIds: retained.map((r) => r.id),
		retainedCategoryIds: retainedCategories.map((c) => c.id)
	};
}

export interface MergeIntoSeriesResult {
	series: Series;
	roleIdRemap: Record<string, string>;
	categoryIdRemap: Record<string, string>;
}

/** A project joins a series that has roles: same names (normalised) merge, others are added. */
export function mergeProjectIntoSeries(series: Series, doc: ProjectDocument): MergeIntoSeriesResult {
	const out = deepCopy(series);
	out.roleCategories = out.roleCategories ?? [];
	const roleIdRemap: Record<string, string> = {};
	const categoryIdRemap: Record<string, string> = {};
	for (const cat of doc.roleCategories ?? []) {
		const match = out.roleCategories.find((c) => normalizedName(c.name) === normalizedName(cat.name));
		if (match) {
			if (match.id !== cat.id) categoryIdRemap[cat.id] = match.id;
		} else out.roleCategories.push(deepCopy(cat));
	}
	for (const role of doc.roles ?? []) {
		const match = out.roles.find((r) => normalizedName(r.name) === normalizedName(role.name));
		if (match) {
			if (match.id !== role.id) roleIdRemap[role.id] = match.id;
			if (!match.performer && role.performer) match.performer = role.performer;
		} else {
			const copy = deepCopy(role);
			if (copy.categoryId && categoryIdRemap[copy.categoryId]) copy.categoryId = categoryIdRemap[copy.categoryId];
			out.roles.push(copy);
		}
	}
	const codes = new Set(out.customSigns.map((s) => s.code));
	for (const sign of doc.customSigns ?? []) {
		if (codes.has(sign.code)) continue;
		codes.add(sign.code);
		out.customSigns.push(deepCopy(sign));
	}
	return { series: out, roleIdRemap, categoryIdRemap };
}

/** Rewrites phrases, tracks and loops to the series' ids and drops the absorbed roles. */
export function remapProjectIds(doc: ProjectDocument, roleIdRemap: Record<string, string>, categoryIdRemap: Record<string, string>): boolean {
	if (Object.keys(roleIdRemap).length === 0 && Object.keys(categoryIdRemap).length === 0) return false;
	let changed = false;
	const role = (id: string | undefined) => (id !== undefined && id in roleIdRemap ? roleIdRemap[id] : id);
	for (const p of doc.phrases ?? []) {
		const next = role(p.roleId);
		if (next !== p.roleId) {
			p.roleId = next as string;
			changed = true;
		}
	}
	for (const t of doc.timeline?.tracks ?? []) {
		const next = role(t.roleId);
		if (next !== t.roleId) {
			t.roleId = next;
			changed = true;
		}
	}
	for (const l of doc.loops ?? []) {
		const ids = (l.roleIds ?? []).map((id) => role(id) as string);
		if (ids.some((id, i) => id !== l.roleIds[i])) {
			l.roleIds = ids;
			changed = true;
		}
	}
	const kept = (doc.roles ?? []).filter((r) => !(r.id in roleIdRemap));
	if (kept.length !== (doc.roles ?? []).length) changed = true;
	for (const r of kept) {
		if (r.categoryId && r.categoryId in categoryIdRemap) {
			r.categoryId = categoryIdRemap[r.categoryId];
			changed = true;
		}
	}
	doc.roles = kept;
	return changed;
}

const templateOf = (doc: ProjectDocument): TrackTemplateEntry[] =>
	(doc.timeline?.tracks ?? []).map((t) => {
		const entry: TrackTemplateEntry = { name: t.name, height: t.height };
		if (t.roleId !== undefined) entry.roleId = t.roleId;
		if (t.nameIsCustom !== undefined) entry.nameIsCustom = t.nameIsCustom;
		if (t.colorIsCustom !== undefined) entry.colorIsCustom = t.colorIsCustom;
		if (t.color !== undefined) entry.color = t.color;
		return entry;
	});

/** A project joins an empty series: the series adopts its cast, tracks and defaults. */
export function seriesFromProject(series: Series, doc: ProjectDocument): Series {
	const out = deepCopy(series);
	out.roles = deepCopy(doc.roles ?? []);
	out.customSigns = deepCopy(doc.customSigns ?? []);
	out.roleCategories = deepCopy(doc.roleCategories ?? []);
	out.trackTemplate = templateOf(doc);
	const exp = (doc.export ?? {}) as Record<string, unknown>;
	const defaults: SeriesDefaults = {};
	if (doc.timeline?.startTimecodeOffset !== undefined) defaults.startTimecodeOffset = doc.timeline.startTimecodeOffset as number;
	if (exp.appliedPresetId !== undefined) defaults.appliedPresetId = exp.appliedPresetId as string;
	if (exp.previewTimelineBgColor !== undefined) defaults.previewTimelineBgColor = exp.previewTimelineBgColor as string;
	if (exp.forceBoldAll !== undefined) defaults.forceBoldAll = exp.forceBoldAll as boolean;
	out.defaults = defaults;
	return out;
}

/** A new episode starts with the series' cast, its track template and its defaults. */
export function applySeriesToProject(doc: ProjectDocument, series: Series): void {
	doc.roles = deepCopy(series.roles);
	doc.customSigns = deepCopy(series.customSigns);
	doc.roleCategories = deepCopy(series.roleCategories ?? []);
	const template = series.trackTemplate ?? [];
	if (template.length > 0) {
		doc.timeline.tracks = template.map((e, index) => {
			const track: ProjectDocument['timeline']['tracks'][number] = {
				id: index,
				name: e.name,
				isVisible: true,
				isLocked: false,
				height: e.height
			};
			if (e.roleId !== undefined) track.roleId = e.roleId;
			if (e.nameIsCustom) track.nameIsCustom = true;
			if (e.colorIsCustom) track.colorIsCustom = true;
			if (e.color !== undefined) track.color = e.color;
			return track;
		});
	}
	const d = series.defaults ?? {};
	if (d.startTimecodeOffset !== undefined) (doc.timeline as Record<string, unknown>).startTimecodeOffset = d.startTimecodeOffset;
	const exp = doc.export as Record<string, unknown>;
	if (d.appliedPresetId !== undefined) exp.appliedPresetId = d.appliedPresetId;
	if (d.previewTimelineBgColor !== undefined) exp.previewTimelineBgColor = d.previewTimelineBgColor;
	if (d.forceBoldAll !== undefined) exp.forceBoldAll = d.forceBoldAll;
	doc.metadata.seriesId = series.id;
}
