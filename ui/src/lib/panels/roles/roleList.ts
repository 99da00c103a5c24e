// The "Rôles" tab's groups of role cards, new-role defaults and the moves of roles and categories.
import type { Role, RoleCategory } from '../../document/types';
import { DEFAULT_ROLE_FONT } from './fonts';
import { PRESET_COLORS } from '../../shell/colors';

/** The colour picker's palette. */
export const COLOR_PRESETS = PRESET_COLORS;

const NEW_ROLE_COLORS = COLOR_PRESETS.filter((c) => c !== '#000000');
export const UNCATEGORIZED = '__uncategorized__';

export function newRoleDraft(roleCount: number): Omit<Role, 'id'> {
	return {
		name: 'NOUVEAU',
		color: NEW_ROLE_COLORS[roleCount % NEW_ROLE_COLORS.length],
		font: DEFAULT_ROLE_FONT,
		isVisible: true,
		sortOrder: roleCount
	};
}

export interface RoleGroup {
	key: string;
	category: RoleCategory | null;
	/** Whether the header is drawn. */
	header: boolean;
	roles: Role[];
}

export interface RoleGrouping {
	groups: RoleGroup[];
	hidden: Role[];
	/** Roles in display order (hidden ones excluded). */
	display: Role[];
}

export function groupRoles(input: {
	sorted: readonly Role[];
	categories: readonly RoleCategory[];
	search: string;
	hiddenIds: ReadonlySet<string>;
	seriesProject: boolean;
	/** Role order while a role is dragged. */
	dragOrder?: readonly string[] | null;
	/** Category order while a category is dragged. */
	categoryOrder?: readonly string[] | null;
}): RoleGrouping {
	let roles = [...input.sorted];
	if (input.dragOrder) {
		const byId = new Map(roles.map((r) => [r.id, r]));
		roles = input.dragOrder.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
	}
	const q = input.search.trim().toLowerCase();
	if (q) roles = roles.filter((r) => (r.name ?? '').toLowerCase().includes(q));
	const hidden = input.seriesProject ? roles.filter((r) => input.hiddenIds.has(r.id)) : [];
	const shown = input.seriesProject ? roles.filter((r) => !input.hiddenIds.has(r.id)) : roles;
	let categories = [...input.categories].sort((a, b) => a.sortOrder - b.sortOrder);
	if (input.categoryOrder) {
		const byId = new Map(categories.map((c) => [c.id, c]));
		categories = input.categoryOrder.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
	}
	const known = new Set(categories.map((c) => c.id));
	if (categories.length === 0) {
		const groups = shown.length ? [{ key: UNCATEGORIZED, category: null, header: false, roles: shown }] : [];
		return { groups, hidden, display: shown };
	}
	const groups: RoleGroup[] = [];
	for (const c of categories) {
		const list = shown.filter((r) => r.categoryId === c.id);
		if (list.length) groups.push({ key: c.id, category: c, header: true, roles: list });
	}
	const loose = shown.filter((r) => !r.categoryId || !known.has(r.categoryId));
	if (loose.length) groups.push({ key: UNCATEGORIZED, category: null, header: groups.length > 0, roles: loose });
	return { groups, hidden, display: groups.flatMap((g) => g.roles) };
}

const groupKeyOf = (g: RoleGrouping, id: string) => g.groups.find((x) => x.roles.some((r) => r.id === id))?.key ?? null;

/**
 * The full role order after moving `id` to the place of `overId`; null when the two are in
 * different groups (the drop is refused) or nothing moves.
 */
export function moveRoleOver(order: readonly string[], grouping: RoleGrouping, id: string, overId: string): string[] | null {
	if (id === overId) return null;
	const from = groupKeyOf(grouping, id);
	if (!from || from !== groupKeyOf(grouping, overId)) return null;
	const next = order.filter((x) => x !== id);
	const at = order.indexOf(overId);
	const wasBefore = order.indexOf(id) < at;
	const idx = next.indexOf(overId) + (wasBefore ? 1 : 0);
	next.splice(idx, 0, id);
	return next;
}

/** Alt+ArrowUp/Down: to the place of the nearest role above or below in the same group; null at the ends. */
export function moveRoleByKey(order: readonly string[], grouping: RoleGrouping, id: string, direction: -1 | 1): string[] | null {
	const key = groupKeyOf(grouping, id);
	const group = grouping.groups.find((g) => g.key === key);
	if (!group) return null;
	const i = group.roles.findIndex((r) => r.id === id);
	const neighbour = group.roles[i + direction];
	if (!neighbour) return null;
	return moveRoleOver(order, grouping, id, neighbour.id);
}

/** The category order after moving `id` to the place of `overId`; null when nothing moves. */
export function moveCategoryOver(order: readonly string[], id: string, overId: string): string[] | null {
	const from = order.indexOf(id);
	const to = order.indexOf(overId);
	if (from < 0 || to < 0 || from === to) return null;
	const next = order.filter((x) => x !== id);
	next.splice(to, 0, id);
	return next;
}

export function roleMovedAnnouncement(name: string, position: number, total: number): string {
	return `${name || 'Rôle'} déplacé en position ${position} sur ${total}`;
}

export function categoryMovedAnnouncement(name: string, position: number, total: number): string {
	return `Catégorie ${name} déplacée en position ${position} sur ${total}`;
}

// French takes the singular for 0 and 1.
export const plural = (n: number, one: string, many: string): string => (n > 1 ? many : one);

export function countLine(shown: number, total: number, filtered: boolean): string {
	const word = plural(total, 'rôle', 'rôles');
	return filtered ? `${shown} / ${total} ${word}` : `${total} ${word}`;
}

/** Shows a typed role name in upper case, the caret where it was; answers the text as typed. */
export function upperCaseTyped(el: HTMLInputElement): string {
	const typed = el.value;
	const at = el.selectionStart;
	el.value = typed.toUpperCase();
	if (at !== null) el.setSelectionRange(at, at);
	return typed;
}

/** The name as typed (upper case); null when it must not be written (blank or unchanged). */
export function nameToWrite(typed: string, current: string): string | null {
	const name = typed.toUpperCase();
	if (!name.trim() || name === current) return null;
	return name;
}

/** The common font of all roles, or null when they differ (shown "Mixte"). */
export function commonFont(roles: readonly Role[]): string | null {
	if (roles.length === 0) return null;
	const f = roles[0].font;
	return roles.every((r) => r.font === f) ? f : null;
}
