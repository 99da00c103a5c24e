// Edits of the roles, their categories and the roles hidden in an episode.
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import type { AdaptationVersion, Cue, ProjectDocument, Role, RoleCategory } from '../document/types';
import { edit, getProject, isDirty, currentProject } from './project';
import { type CoalesceOption, withTracks, orphaned } from './trackOps';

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
