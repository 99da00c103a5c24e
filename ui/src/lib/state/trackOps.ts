// Edits of tracks, roles and their categories, bookmarks, loops, custom
// signs, the start timecode and the time shift of the whole band.
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import { isBuiltInSignCode } from '../document/signs';
import { distributeTracks, type DistributionResult } from '../document/trackDistribution';
import { withDocumentTimecodes, withTimecodes } from '../document/phrase';
import { defaultTrack, defaultTrackName, DEFAULT_TOTAL_DURATION, MAX_TRACKS } from '../document/template';
import { projectFps, roundHalfUp, timecodeWriter } from '../document/timecode';
import type {
	AdaptationVersion,
	Bookmark,
	Cue,
	Loop,
	Phrase,
	ProjectDocument,
	Role,
	RoleCategory,
	Track
} from '../document/types';
import { renumberLoops } from './loops';
import { ports, type RealtimeShiftHandler } from './ports';
import {
	edit,
	flushCoalescedHistory,
	getProject,
	isDirty,
	refreshActiveLoop,
	snapshotOf,
	stamp,
	currentProject,
	playheadTime,
	setTimeShiftOpen,
	setTimeShiftDiscarder,
	type HistorySnapshot
} from './project';
import { pushHistory } from './history';
import { get } from 'svelte/store';

export interface CoalesceOption {
	coalesce?: boolean;
}

function totalDuration(doc: ProjectDocument): number {
	const t = doc.timeline?.totalDuration;
	return typeof t === 'number' && Number.isFinite(t) ? t : DEFAULT_TOTAL_DURATION;
}

function withTracks(doc: ProjectDocument, tracks: Track[], phrases: Phrase[] = doc.phrases): ProjectDocument {
	return { ...doc, phrases, timeline: { ...doc.timeline, tracks } };
}

function mapTrack(doc: ProjectDocument, id: number, fn: (t: Track) => Track | null): ProjectDocument | null {
	const t = doc.timeline.tracks.find((x) => x.id === id);
	if (!t) return null;
	const next = fn(t);
	if (!next || next === t) return null;
	return withTracks(doc, doc.timeline.tracks.map((x) => (x === t ? next : x)));
}

function roleExists(doc: ProjectDocument, id: string | undefined | null): id is string {
	return !!id && doc.roles.some((r) => r.id === id);
}

function unbound(t: Track): Track {
	const { roleId: _r, nameIsCustom: _n, colorIsCustom: _c, ...rest } = t;
	return rest as Track;
}

/**
 * A track whose role is deleted keeps the role's name as a name of its own: without the mark,
 * reading the file again would take the name for a leftover of a role and reset it as soon as
 * another role bears that name.
 */
function orphaned(t: Track): Track {
	return { ...unbound(t), nameIsCustom: true };
}

function boundTo(t: Track, role: Role): Track {
	const { nameIsCustom: _n, colorIsCustom: _c, ...rest } = t;
	return { ...rest, roleId: role.id, name: role.name, color: role.color } as Track;
}

// ---------------------------------------------------------------- tracks

export function addTrack(): boolean {
	return edit('Piste ajoutée', (doc) => {
		const n = doc.timeline.tracks.length;
		if (n >= MAX_TRACKS) return null;
		return withTracks(doc, [...doc.timeline.tracks, defaultTrack(n)]);
	});
}

export function renameTrack(index: number, name: string): boolean {
	const trimmed = typeof name === 'string' ? name.trim() : '';
	if (!trimmed) return false;
	return edit('Piste renommée', (doc) =>
		mapTrack(doc, index, (t) => (t.name === trimmed && t.nameIsCustom ? null : { ...t, name: trimmed, nameIsCustom: true }))
	);
}

export function setTrackColor(trackId: number, color: string, options: CoalesceOption = {}): boolean {
	return edit(
		'Couleur de piste changée',
		(doc) => mapTrack(doc, trackId, (t) => (t.color === color && t.colorIsCustom ? null : { ...t, color, colorIsCustom: true })),
		{ coalesce: options.coalesce, coalesceKey: `track-color-${trackId}` }
	);
}

export function assignRoleToTrack(trackId: number, roleId: string): boolean {
	return edit('Rôle assigné à la piste', (doc) => {
		const role = doc.roles.find((r) => r.id === roleId);
		if (!role) return null;
		return mapTrack(doc, trackId, (t) =>
			t.roleId === role.id && t.name === role.name && t.color === role.color && !t.nameIsCustom && !t.colorIsCustom
				? null
				: boundTo(t, role)
		);
	});
}

export function resetTrackRolePreset(trackId: number): boolean {
	return edit('Piste réinitialisée', (doc) =>
		mapTrack(doc, trackId, (t) => {
			if (t.roleId === undefined && t.color === undefined && !t.colorIsCustom) return null;
			const { roleId: _r, color: _c, colorIsCustom: _cc, ...rest } = t;
			return { ...rest, nameIsCustom: true } as Track;
		})
	);
}

export function applyTrackRoleToAllCues(trackId: number): boolean {
	return edit('Rôle appliqué aux répliques de la piste', (doc) => {
		const t = doc.timeline.tracks.find((x) => x.id === trackId);
		if (!t || !roleExists(doc, t.roleId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (p.trackId !== trackId || p.roleId === t.roleId) return p;
			changed = true;
			return { ...p, roleId: t.roleId };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export type RemoveTrackResult = { ok: true } | { ok: false; reason: 'minimum' } | { ok: false; reason: 'needsConfirmation'; count: number };

function withoutTrack(doc: ProjectDocument, index: number): ProjectDocument {
	const tracks = doc.timeline.tracks.filter((_, i) => i !== index).map((t, i) => (t.id === i ? t : { ...t, id: i }));
	const phrases = doc.phrases.map((p) => (p.trackId > index ? { ...p, trackId: p.trackId - 1 } : p));
	return withTracks(doc, tracks, phrases);
}

export function removeTrack(index: number): RemoveTrackResult {
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'minimum' };
	const n = doc.timeline.tracks.length;
	if (n <= 1 || !Number.isInteger(index) || index < 0 || index >= n) return { ok: false, reason: 'minimum' };
	const count = doc.phrases.filter((p) => p.trackId === index).length;
	if (count > 0) return { ok: false, reason: 'needsConfirmation', count };
	edit('Piste supprimée', (d) => withoutTrack(d, index));
	return { ok: true };
}

export function moveTrackPhrasesTo(fromId: number, toId: number): boolean {
	return edit('Répliques déplacées vers une piste', (doc) => {
		if (fromId === toId || !doc.timeline.tracks.some((t) => t.id === toId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (p.trackId !== fromId) return p;
			changed = true;
			return { ...p, trackId: toId };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function removeTrackAfterMerge(fromId: number, toId: number): RemoveTrackResult {
	const doc = getProject();
	if (!doc || fromId === toId || !doc.timeline.tracks.some((t) => t.id === toId)) return { ok: false, reason: 'minimum' };
	moveTrackPhrasesTo(fromId, toId);
	return removeTrack(fromId);
}

export function reorderTracks(orderedIds: readonly number[]): boolean {
	const doc = getProject();
	if (!doc) return false;
	const current = doc.timeline.tracks;
	const ids = [...(orderedIds ?? [])];
	const isPermutation =
		ids.length === current.length &&
		new Set(ids).size === ids.length &&
		ids.every((id) => current.some((t) => t.id === id));
	if (!isPermutation) {
		console.warn('[reorderTracks] orderedIds length mismatch; aborting');
		return false;
	}
	return edit('Ordre des pistes modifié', (d) => {
		if (ids.every((id, i) => id === i)) return null;
		const newIndex = new Map(ids.map((oldId, i) => [oldId, i]));
		const tracks = ids.map((oldId, i) => ({ ...d.timeline.tracks.find((t) => t.id === oldId)!, id: i }));
		const phrases = d.phrases.map((p) => {
			const to = newIndex.get(p.trackId);
			return to === undefined || to === p.trackId ? p : { ...p, trackId: to };
		});
		return withTracks(d, tracks, phrases);
	});
}

function moveToTrack(doc: ProjectDocument, p: Phrase, trackId: number): Phrase {
	const t = doc.timeline.tracks.find((x) => x.id === trackId);
	const role = t && roleExists(doc, t.roleId) ? t.roleId : p.roleId;
	const next: Phrase = { ...p, trackId };
	if (role !== undefined) next.roleId = role;
	return next;
}

export function assignPhraseToTrack(phraseId: string, trackId: number): boolean {
	return edit('Réplique changée de piste', (doc) => {
		const p = doc.phrases.find((x) => x.id === phraseId);
		if (!p || p.trackId === trackId || !doc.timeline.tracks.some((t) => t.id === trackId)) return null;
		return { ...doc, phrases: doc.phrases.map((x) => (x === p ? moveToTrack(doc, x, trackId) : x)) };
	});
}

export function movePhraseTrack(phraseId: string, step: number): boolean {
	const doc = getProject();
	const p = doc?.phrases.find((x) => x.id === phraseId);
	if (!doc || !p) return false;
	const to = p.trackId + step;
	if (!doc.timeline.tracks.some((t) => t.id === to)) return false;
	return assignPhraseToTrack(phraseId, to);
}

export function moveSelectedPhrasesTrack(phraseIds: readonly string[], step: number): boolean {
	const set = new Set(phraseIds ?? []);
	return edit('Plusieurs répliques changées de piste', (doc) => {
		const listed = doc.phrases.filter((p) => set.has(p.id));
		if (listed.length === 0 || step === 0) return null;
		const n = doc.timeline.tracks.length;
		if (listed.some((p) => p.trackId + step < 0 || p.trackId + step >= n)) return null;
		return { ...doc, phrases: doc.phrases.map((p) => (set.has(p.id) ? moveToTrack(doc, p, p.trackId + step) : p)) };
	});
}

export function assignPhrasesToTrack(phraseIds: readonly string[], trackId: number): boolean {
	const set = new Set(phraseIds ?? []);
	return edit('Plusieurs répliques changées de piste', (doc) => {
		if (!doc.timeline.tracks.some((t) => t.id === trackId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!set.has(p.id) || p.trackId === trackId) return p;
			changed = true;
			return moveToTrack(doc, p, trackId);
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function applyTrackDistribution(scope: ReadonlySet<string> | readonly string[] | null | undefined, conversationGap?: number): DistributionResult | null {
	const doc = getProject();
	if (!doc) return null;
	const result = distributeTracks({
		phrases: doc.phrases,
		tracks: doc.timeline.tracks,
		scope: scope ? new Set(scope) : undefined,
		conversationGap
	});
	if (result.moves.length === 0 && result.addedTracks <= 0 && result.bindings.size === 0) return null;
	edit('Répartition des répliques optimisée', (d) => {
		let tracks = [...d.timeline.tracks];
		while (tracks.length < result.trackCount) tracks.push(defaultTrack(tracks.length));
		for (const [index, roleId] of result.bindings) {
			const t = tracks[index];
			if (!t) continue;
			const role = roleId ? d.roles.find((r) => r.id === roleId) : undefined;
			if (role) tracks[index] = boundTo(t, role);
			else {
				const name = t.roleId !== undefined && !t.nameIsCustom ? defaultTrackName(index) : t.name;
				const { roleId: _r, color: _c, nameIsCustom: _n, colorIsCustom: _cc, ...rest } = t;
				tracks[index] = { ...rest, name } as Track;
			}
		}
		const to = new Map(result.moves.map((m) => [m.id, m.to]));
		const phrases = d.phrases.map((p) => (to.has(p.id) ? { ...p, trackId: to.get(p.id)! } : p));
		tracks = tracks.map((t, i) => (t.id === i ? t : { ...t, id: i }));
		return withTracks(d, tracks, phrases);
	});
	return result;
}

// ---------------------------------------------------------------- roles

export function addRole(role: Omit<Role, 'id'> & { id?: string }): Role | null {
	let added: Role | null = null;
	edit('Rôle ajouté', (doc) => {
		const { id: _id, ...rest } = deepCopy(role);
		added = { id: newId(), ...rest } as Role;
		return { ...doc, roles: [...doc.roles, added] };
	});
	return added;
}

export function updateRole(roleId: string, changes: Partial<Role>, options: CoalesceOption = {}): boolean {
	const fields = Object.keys(changes ?? {}).sort().join(',');
	return edit(
		'Rôle modifié',
		(doc) => {
			const role = doc.roles.find((r) => r.id === roleId);
			if (!role || !changes) return null;
			const c = deepCopy(changes);
			delete (c as Partial<Role>).id;
			const keys = Object.keys(c) as Array<keyof Role>;
			if (keys.every((k) => JSON.stringify(role[k]) === JSON.stringify(c[k]))) return null;
			const next = { ...role, ...c };
			const name = typeof next.name === 'string' ? next.name.trim() : '';
			const tracks = doc.timeline.tracks.map((t) => {
				if (t.roleId !== roleId) return t;
				let u = t;
				if (name && !t.nameIsCustom && t.name !== name) u = { ...u, name };
				if (!t.colorIsCustom && c.color !== undefined && t.color !== next.color) u = { ...u, color: next.color };
				return u;
			});
			return withTracks({ ...doc, roles: doc.roles.map((r) => (r === role ? next : r)) }, tracks);
		},
		{ coalesce: options.coalesce, coalesceKey: `role-${roleId}:${fields}` }
	);
}

export function setFontForAllRoles(font: string): boolean {
	return edit('Police de tous les rôles changée', (doc) =>
		doc.roles.every((r) => r.font === font) ? null : { ...doc, roles: doc.roles.map((r) => (r.font === font ? r : { ...r, font })) }
	);
}

function dropRoleFromVersion(v: AdaptationVersion, roleId: string): AdaptationVersion {
	const gone = new Set(v.phrases.filter((p) => p.roleId === roleId).map((p) => p.id));
	const cues: Record<string, Cue> = {};
	for (const [k, cue] of Object.entries(v.cues ?? {})) if (!gone.has(k)) cues[k] = cue;
	return {
		...v,
		phrases: v.phrases.filter((p) => !gone.has(p.id)),
		cues,
		tracks: v.tracks.map((t) => (t.roleId === roleId ? orphaned(t) : t))
	};
}

export function deleteRole(roleId: string): boolean {
	return edit('Rôle supprimé', (doc) => {
		if (!doc.roles.some((r) => r.id === roleId)) return null;
		const next: ProjectDocument = {
			...doc,
			roles: doc.roles.filter((r) => r.id !== roleId),
			phrases: doc.phrases.filter((p) => p.roleId !== roleId),
			loops: doc.loops.map((l) => (l.roleIds?.includes(roleId) ? { ...l, roleIds: l.roleIds.filter((x) => x !== roleId) } : l)),
			timeline: { ...doc.timeline, tracks: doc.timeline.tracks.map((t) => (t.roleId === roleId ? orphaned(t) : t)) }
		};
		if (doc.adaptation) {
			next.adaptation = { ...doc.adaptation, versions: doc.adaptation.versions.map((v) => dropRoleFromVersion(v, roleId)) };
		}
		return next;
	});
}

function reorderBy<T extends { id: string; sortOrder: number }>(items: readonly T[], ids: readonly string[]): T[] | null {
	const pos = new Map(ids.map((id, i) => [id, i]));
	let changed = false;
	const out = items.map((it) => {
		const p = pos.get(it.id);
		if (p === undefined || it.sortOrder === p) return it;
		changed = true;
		return { ...it, sortOrder: p };
	});
	return changed ? out : null;
}

export function updateRolesOrder(roleIds: readonly string[], options: CoalesceOption = {}): boolean {
	if (!roleIds || roleIds.length === 0) return false;
	return edit(
		'Ordre des rôles modifié',
		(doc) => {
			const roles = reorderBy(doc.roles, roleIds);
			return roles ? { ...doc, roles } : null;
		},
		{ coalesce: options.coalesce, coalesceKey: 'roles-order' }
	);
}

function mapRole(doc: ProjectDocument, roleId: string, fn: (r: Role) => Role | null): ProjectDocument | null {
	const role = doc.roles.find((r) => r.id === roleId);
	if (!role) return null;
	const next = fn(role);
	if (!next || next === role) return null;
	return { ...doc, roles: doc.roles.map((r) => (r === role ? next : r)) };
}

export function setRolePerformer(roleId: string, name: string): boolean {
	const trimmed = typeof name === 'string' ? name.trim() : '';
	return edit('Comédien du rôle modifié', (doc) =>
		mapRole(doc, roleId, (r) => {
			if (!trimmed) {
				if (r.performer === undefined) return null;
				const { performer: _p, ...rest } = r;
				return rest as Role;
			}
			return r.performer === trimmed ? null : { ...r, performer: trimmed };
		})
	);
}

export function setRoleCategory(roleId: string, categoryId: string | null): boolean {
	return edit('Catégorie du rôle modifiée', (doc) =>
		mapRole(doc, roleId, (r) => {
			if (categoryId === null || categoryId === undefined) {
				if (r.categoryId === undefined) return null;
				const { categoryId: _c, ...rest } = r;
				return rest as Role;
			}
			return r.categoryId === categoryId ? null : { ...r, categoryId };
		})
	);
}

export function addRoleCategory(name: string): RoleCategory | null {
	const doc = getProject();
	if (!doc) return null;
	const trimmed = typeof name === 'string' ? name.trim() : '';
	const existing = (doc.roleCategories ?? []).find((c) => c.name.trim() === trimmed);
	if (existing) return existing;
	let added: RoleCategory | null = null;
	edit('Catégorie ajoutée', (d) => {
		const cats = d.roleCategories ?? [];
		const sortOrder = cats.length > 0 ? cats.reduce((m, c) => Math.max(m, c.sortOrder), -Infinity) + 1 : 0;
		added = { id: newId(), name: trimmed, sortOrder };
		return { ...d, roleCategories: [...cats, added] };
	});
	return added;
}

export function renameRoleCategory(categoryId: string, name: string): boolean {
	const trimmed = typeof name === 'string' ? name.trim() : '';
	if (!trimmed) return false;
	return edit('Catégorie renommée', (doc) => {
		const cats = doc.roleCategories ?? [];
		const c = cats.find((x) => x.id === categoryId);
		if (!c || c.name === trimmed) return null;
		return { ...doc, roleCategories: cats.map((x) => (x === c ? { ...x, name: trimmed } : x)) };
	});
}

export function reorderRoleCategories(categoryIds: readonly string[]): boolean {
	if (!categoryIds || categoryIds.length === 0) return false;
	return edit('Ordre des catégories modifié', (doc) => {
		const cats = reorderBy(doc.roleCategories ?? [], categoryIds);
		return cats ? { ...doc, roleCategories: cats } : null;
	});
}

export function deleteRoleCategory(categoryId: string): boolean {
	return edit('Catégorie supprimée', (doc) => {
		const cats = doc.roleCategories ?? [];
		if (!cats.some((c) => c.id === categoryId)) return null;
		return {
			...doc,
			roleCategories: cats.filter((c) => c.id !== categoryId),
			roles: doc.roles.map((r) => {
				if (r.categoryId !== categoryId) return r;
				const { categoryId: _c, ...rest } = r;
				return rest as Role;
			})
		};
	});
}

export function setRolesHiddenInEpisode(roleIds: readonly string[], hidden: boolean): boolean {
	const doc = getProject();
	if (!doc || !doc.metadata.seriesId || !roleIds || roleIds.length === 0) return false;
	const existing = new Set(doc.roles.map((r) => r.id));
	const current = new Set((doc.ui.hiddenRoleIds ?? []).filter((id) => existing.has(id)));
	for (const id of roleIds) {
		if (!existing.has(id)) continue;
		if (hidden) current.add(id);
		else current.delete(id);
	}
	const next = [...current];
	if (JSON.stringify(next) === JSON.stringify(doc.ui.hiddenRoleIds ?? [])) return false;
	currentProject.set({ ...doc, ui: { ...doc.ui, hiddenRoleIds: next } });
	isDirty.set(true);
	return true;
}

export function setRoleHiddenInEpisode(roleId: string, hidden: boolean): boolean {
	return setRolesHiddenInEpisode([roleId], hidden);
}

// ---------------------------------------------------------------- bookmarks

// Times that are not finite numbers would be written as null and refused when the file is read again.
function finiteTime(t: unknown): t is number {
	return typeof t === 'number' && Number.isFinite(t) && t >= 0;
}

function validSpan(start: unknown, end: unknown): boolean {
	return finiteTime(start) && finiteTime(end) && end > start;
}

export function addBookmark(bookmark: Omit<Bookmark, 'id'> & { id?: string }): Bookmark | null {
	let added: Bookmark | null = null;
	edit('Repère ajouté', (doc) => {
		if (!bookmark || !finiteTime(bookmark.timecode)) return null;
		const { id: _id, ...rest } = deepCopy(bookmark);
		const b = { id: newId(), ...rest } as Bookmark;
		if (typeof b.timecode === 'number') b.timecodeString = timecodeWriter(doc)(b.timecode);
		added = b;
		return { ...doc, bookmarks: [...doc.bookmarks, b] };
	});
	return added;
}

export function updateBookmark(id: string, changes: Partial<Bookmark>): boolean {
	return edit('Repère modifié', (doc) => {
		const b = doc.bookmarks.find((x) => x.id === id);
		if (!b || !changes) return null;
		const c = deepCopy(changes);
		delete c.id;
		const next: Bookmark = { ...b, ...c };
		if (!finiteTime(next.timecode)) return null;
		next.timecodeString = timecodeWriter(doc)(next.timecode);
		if (JSON.stringify(next) === JSON.stringify(b)) return null;
		return { ...doc, bookmarks: doc.bookmarks.map((x) => (x === b ? next : x)) };
	});
}

export function deleteBookmark(id: string): boolean {
	return edit('Repère supprimé', (doc) =>
		doc.bookmarks.some((b) => b.id === id) ? { ...doc, bookmarks: doc.bookmarks.filter((b) => b.id !== id) } : null
	);
}

export function deleteBookmarks(ids: readonly string[]): boolean {
	const set = new Set(ids ?? []);
	if (set.size === 0) return false;
	return edit('Repères supprimés', (doc) =>
		doc.bookmarks.some((b) => set.has(b.id)) ? { ...doc, bookmarks: doc.bookmarks.filter((b) => !set.has(b.id)) } : null
	);
}

// ---------------------------------------------------------------- loops

function loopWithTimecodes(doc: ProjectDocument, l: Loop): Loop {
	return withTimecodes(l, timecodeWriter(doc));
}

export function addLoop(loop: Omit<Loop, 'id' | 'autoNumber'> & { id?: string; autoNumber?: number }): Loop | null {
	let addedId: string | null = null;
	let result: Loop | null = null;
	edit('Boucle créée', (doc) => {
		if (!loop || !validSpan(loop.startTime, loop.endTime)) return null;
		const { id: _id, ...rest } = deepCopy(loop);
		const highest = doc.loops.reduce((m, l) => Math.max(m, l.autoNumber ?? 0), 0);
		const l = loopWithTimecodes(doc, { id: newId(), ...rest, autoNumber: highest + 1 } as Loop);
		addedId = l.id;
		const loops = renumberLoops([...doc.loops, l]);
		result = loops.find((x) => x.id === addedId) ?? null;
		return { ...doc, loops };
	});
	if (result) refreshActiveLoop(getProject()?.loops);
	return result;
}

export function addLoopAtTime(time: number): Loop | null {
	const doc = getProject();
	if (!doc || !Number.isFinite(time)) return null;
	const total = totalDuration(doc);
	const start = Math.min(total, Math.max(0, time));
	const end = Math.min(start + 10, total);
	if (!(end > start)) return null;
	return addLoop({ label: '', startTime: start, endTime: end, startTC: '', endTC: '', roleIds: [] });
}

export function addLoopAtPlayhead(): Loop | null {
	const doc = getProject();
	if (!doc) return null;
	return addLoopAtTime(get(playheadTime));
}

export function updateLoop(id: string, changes: Partial<Loop>): boolean {
	const done = edit('Boucle modifiée', (doc) => {
		const l = doc.loops.find((x) => x.id === id);
		if (!l || !changes) return null;
		const c = deepCopy(changes);
		delete c.id;
		const merged = { ...l, ...c };
		if (!validSpan(merged.startTime, merged.endTime)) return null;
		const next = loopWithTimecodes(doc, merged);
		if (JSON.stringify(next) === JSON.stringify(l)) return null;
		let loops = doc.loops.map((x) => (x === l ? next : x));
		if (next.startTime !== l.startTime) loops = renumberLoops(loops);
		return { ...doc, loops };
	});
	if (done) refreshActiveLoop(getProject()?.loops);
	return done;
}

function removeLoops(label: string, ids: ReadonlySet<string>): boolean {
	if (ids.size === 0) return false;
	const done = edit(label, (doc) =>
		doc.loops.some((l) => ids.has(l.id)) ? { ...doc, loops: renumberLoops(doc.loops.filter((l) => !ids.has(l.id))) } : null
	);
	if (done) refreshActiveLoop(getProject()?.loops);
	return done;
}

export function deleteLoop(id: string): boolean {
	return removeLoops('Boucle supprimée', new Set([id]));
}

export function deleteLoops(ids: readonly string[]): boolean {
	return removeLoops('Boucles supprimées', new Set(ids ?? []));
}

// ---------------------------------------------------------------- custom signs

export function addCustomSign(code: string, label?: string): boolean {
	const c = typeof code === 'string' ? code.trim() : '';
	if (!c || isBuiltInSignCode(c)) return false;
	return edit('Signe personnalisé ajouté', (doc) => {
		const signs = doc.customSigns ?? [];
		if (signs.some((s) => s.code === c)) return null;
		const l = typeof label === 'string' ? label.trim() : '';
		return { ...doc, customSigns: [...signs, l ? { code: c, label: l } : { code: c }] };
	});
}

export function removeCustomSign(code: string): boolean {
	return edit('Signe personnalisé supprimé', (doc) => {
		const signs = doc.customSigns ?? [];
		return signs.some((s) => s.code === code) ? { ...doc, customSigns: signs.filter((s) => s.code !== code) } : null;
	});
}

export type RenameSignResult = { ok: true } | { ok: false; reason: 'invalid' | 'not-found' | 'collision' };

export function renameCustomSign(oldCode: string, newCode: string, label?: string): RenameSignResult {
	const next = typeof newCode === 'string' ? newCode.trim() : '';
	if (!next) return { ok: false, reason: 'invalid' };
	const doc = getProject();
	const signs = doc?.customSigns ?? [];
	const sign = signs.find((s) => s.code === oldCode);
	if (!doc || !sign) return { ok: false, reason: 'not-found' };
	if (next !== oldCode && (isBuiltInSignCode(next) || signs.some((s) => s.code === next))) return { ok: false, reason: 'collision' };
	const l = typeof label === 'string' ? label.trim() : sign.label;
	edit('Signe personnalisé renommé', (d) => {
		const renamed = l ? { code: next, label: l } : { code: next };
		if (renamed.code === sign.code && renamed.label === sign.label) return null;
		return { ...d, customSigns: (d.customSigns ?? []).map((s) => (s.code === oldCode ? renamed : s)) };
	});
	return { ok: true };
}

// ---------------------------------------------------------------- start timecode

export function setStartTimecodeOffset(seconds: number): boolean {
	if (!Number.isFinite(seconds)) return false;
	return edit('TC de début modifié', (doc) => {
		const fps = projectFps(doc);
		const offset = Math.max(0, roundHalfUp(seconds * fps) / fps);
		if (Math.abs(offset - (doc.timeline.startTimecodeOffset ?? 0)) < 1e-9) return null;
		return withDocumentTimecodes({ ...doc, timeline: { ...doc.timeline, startTimecodeOffset: offset } });
	});
}

// ---------------------------------------------------------------- time shift

interface ShiftState {
	projectId: string;
	realtime: RealtimeShiftHandler | null;
	phrases: Map<string, { start: number; end: number; segments: Array<[number, number]> }>;
	loops: Map<string, [number, number]>;
	bookmarks: Map<string, number>;
	adaptation: ProjectDocument['adaptation'];
	minOffset: number;
	maxOffset: number;
	fps: number;
	snapshotBefore: HistorySnapshot;
	lastOffset: number;
	dirtyBefore: boolean;
}

let shift: ShiftState | null = null;

function closeShift(): void {
	shift = null;
	setTimeShiftOpen(false);
}

export interface ShiftBounds {
	minOffset: number;
	maxOffset: number;
	fps: number;
}

export function beginRezeruShift(onUpdate?: (bounds: ShiftBounds & { offset: number }) => void): ShiftBounds | null {
	if (shift) cancelRezeruShift();
	const doc = getProject();
	if (!doc) return null;
	flushCoalescedHistory();
	const times: number[] = [];
	const phrases = new Map<string, { start: number; end: number; segments: Array<[number, number]> }>();
	for (const p of doc.phrases) {
		phrases.set(p.id, { start: p.startTime, end: p.endTime, segments: (p.segments ?? []).map((s) => [s.startTime, s.endTime]) });
		times.push(p.startTime, p.endTime);
	}
	for (const v of doc.adaptation?.versions ?? []) for (const p of v.phrases) times.push(p.startTime, p.endTime);
	const loops = new Map<string, [number, number]>();
	for (const l of doc.loops) {
		loops.set(l.id, [l.startTime, l.endTime]);
		times.push(l.startTime, l.endTime);
	}
	const bookmarks = new Map<string, number>();
	for (const b of doc.bookmarks) {
		bookmarks.set(b.id, b.timecode);
		times.push(b.timecode);
	}
	if (times.length === 0) return null;
	let a = Infinity;
	let o = -Infinity;
	for (const t of times) {
		if (t < a) a = t;
		if (t > o) o = t;
	}
	const total = doc.timeline?.totalDuration;
	const minOffset = 0 - a; // +0, not -0, when the earliest time is 0
	const maxOffset = typeof total === 'number' && Number.isFinite(total) ? Math.max(0, total - o) : Infinity;
	const fps = projectFps(doc);
	const state: ShiftState = {
		projectId: doc.metadata.id,
		realtime: null,
		phrases,
		loops,
		bookmarks,
		adaptation: doc.adaptation,
		minOffset,
		maxOffset,
		fps,
		snapshotBefore: snapshotOf(doc),
		lastOffset: 0,
		dirtyBefore: get(isDirty)
	};
	const handler = ports.collaboration.realtimeShiftHandler(doc.metadata.id, fps, (update) => {
		if (shift !== state) return;
		state.lastOffset = update.offset;
		if (typeof update.minOffset === 'number') state.minOffset = update.minOffset;
		if (typeof update.maxOffset === 'number') state.maxOffset = update.maxOffset;
		onUpdate?.({ offset: state.lastOffset, minOffset: state.minOffset, maxOffset: state.maxOffset, fps });
	});
	if (handler === false) return null;
	state.realtime = handler ?? null;
	shift = state;
	setTimeShiftOpen(true);
	return { minOffset, maxOffset, fps };
}

function shiftedAdaptation(adaptation: ProjectDocument['adaptation'], d: number, tc: (s: number) => string): ProjectDocument['adaptation'] {
	if (!adaptation) return adaptation;
	const shiftFingerprint = (fp: string): string => {
		try {
			const arr = JSON.parse(fp);
			if (!Array.isArray(arr) || arr.length < 5) return fp;
			arr[2] += d;
			arr[3] += d;
			if (Array.isArray(arr[4])) for (const s of arr[4]) if (Array.isArray(s)) (s[1] += d), (s[2] += d);
			return JSON.stringify(arr);
		} catch {
			return fp;
		}
	};
	return {
		...adaptation,
		versions: adaptation.versions.map((v) => {
			const cues: Record<string, Cue> = {};
			for (const [k, cue] of Object.entries(v.cues ?? {})) {
				const fps: Record<string, string> = {};
				for (const [sid, fp] of Object.entries(cue.sourceFingerprints ?? {})) fps[sid] = shiftFingerprint(fp);
				cues[k] = { ...cue, sourceFingerprints: fps };
			}
			return {
				...v,
				cues,
				phrases: v.phrases.map((p) =>
					withTimecodes(
						{
							...p,
							startTime: p.startTime + d,
							endTime: p.endTime + d,
							segments: p.segments.map((s) => ({ ...s, startTime: s.startTime + d, endTime: s.endTime + d }))
						},
						tc
					)
				)
			};
		})
	};
}

export function setRezeruShiftOffset(seconds: number): void {
	const state = shift;
	if (!state) return;
	const doc = getProject();
	if (!doc || doc.metadata.id !== state.projectId) {
		closeShift();
		return;
	}
	if (!Number.isFinite(seconds)) return;
	const rounded = roundHalfUp(seconds * state.fps) / state.fps;
	const d = Math.min(state.maxOffset, Math.max(state.minOffset, rounded));
	if (d === state.lastOffset) return;
	state.lastOffset = d;
	if (state.realtime) {
		state.realtime.preview(d);
		isDirty.set(true);
		return;
	}
	const tc = timecodeWriter(doc);
	const next: ProjectDocument = {
		...doc,
		phrases: doc.phrases.map((p) => {
			const start = state.phrases.get(p.id);
			if (!start) return p;
			return withTimecodes(
				{
					...p,
					startTime: start.start + d,
					endTime: start.end + d,
					segments: (p.segments ?? []).map((s, i) =>
						start.segments[i] ? { ...s, startTime: start.segments[i][0] + d, endTime: start.segments[i][1] + d } : s
					)
				},
				tc
			);
		}),
		loops: doc.loops.map((l) => {
			const t = state.loops.get(l.id);
			return t ? withTimecodes({ ...l, startTime: t[0] + d, endTime: t[1] + d }, tc) : l;
		}),
		bookmarks: doc.bookmarks.map((b) => {
			const t = state.bookmarks.get(b.id);
			return t === undefined ? b : { ...b, timecode: t + d, timecodeString: tc(t + d) };
		})
	};
	if (state.adaptation) next.adaptation = shiftedAdaptation(state.adaptation, d, tc);
	currentProject.set(next);
	isDirty.set(true);
}

export function commitRezeruShift(): boolean {
	const state = shift;
	if (!state) return false;
	try {
		state.realtime?.finish(true);
	} catch (err) {
		console.error('[rezeru-shift] finish failed:', err);
	}
	closeShift();
	const doc = getProject();
	if (Math.abs(state.lastOffset) > 1e-9 && doc && doc.metadata.id === state.projectId) {
		pushHistory(state.snapshotBefore, 'Décalage temporel appliqué');
		currentProject.set(stamp(doc));
		isDirty.set(true);
		return true;
	}
	return false;
}

export function cancelRezeruShift(): void {
	const state = shift;
	if (!state) return;
	if (state.realtime) {
		try {
			state.realtime.finish(false);
		} catch (err) {
			console.error('[rezeru-shift] finish failed:', err);
		}
	} else if (state.lastOffset !== 0) {
		setRezeruShiftOffset(0);
	}
	closeShift();
	isDirty.set(state.dirtyBefore);
}

export function discardRezeruShift(): void {
	closeShift();
}

/** Drops a shift in progress without touching the document (another one is being installed). */
function abandonRezeruShift(): void {
	const state = shift;
	if (!state) return;
	closeShift();
	try {
		state.realtime?.finish(false);
	} catch (err) {
		console.error('[rezeru-shift] finish failed:', err);
	}
}

setTimeShiftDiscarder(abandonRezeruShift);

export function rezeruShiftOpen(): boolean {
	return shift !== null;
}
