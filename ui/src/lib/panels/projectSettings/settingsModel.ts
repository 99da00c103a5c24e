// The pure parts of the project settings dialog: its sections, the overview's figures, the start
// timecode field and the roles section's filter.
import { DEFAULT_FPS } from '../../document/timecode';
import { clockDuration } from '../../text';
import type { Role, RoleCategory } from '../../document/types';

export type SettingsSectionId = 'overview' | 'identity' | 'display' | 'roles' | 'billing' | 'thumbnail' | 'collaboration' | 'members';

export interface SettingsSection {
	id: SettingsSectionId;
	label: string;
	group: string;
}

const PROJECT_SECTIONS: readonly SettingsSection[] = [
	{ id: 'overview', label: "Vue d'ensemble", group: 'Projet' },
	{ id: 'identity', label: 'Identité', group: 'Projet' },
	{ id: 'display', label: 'Affichage & timecode', group: 'Projet' },
	{ id: 'roles', label: 'Rôles', group: 'Projet' },
	{ id: 'billing', label: 'Cachets', group: 'Projet' },
	{ id: 'thumbnail', label: 'Vignette', group: 'Projet' }
];

/**
 * The sections shown, in order. A section another module fills is listed only when it is there;
 * a durable cloud project adds "Collaboration" for its owner (or an unknown role), else "Membres".
 */
export function settingsSections(o: { billing: boolean; thumbnail: boolean; cloud: boolean; owner: boolean | null; collaboration: boolean; members: boolean }): SettingsSection[] {
	const out = PROJECT_SECTIONS.filter((s) => (s.id === 'billing' ? o.billing : s.id === 'thumbnail' ? o.thumbnail : true));
	if (o.cloud) {
		const owner = o.owner !== false;
		if (owner && o.collaboration) out.push({ id: 'collaboration', label: 'Collaboration', group: 'Partage' });
		if (!owner && o.members) out.push({ id: 'members', label: 'Membres', group: 'Partage' });
	}
	return out;
}

/** The section to open: the one asked for when shown, else the overview. */
export function openingSection(asked: string | null | undefined, sections: readonly SettingsSection[]): SettingsSectionId {
	return sections.find((s) => s.id === asked)?.id ?? 'overview';
}

/** Whole seconds as "{h}:{mm}:{ss}" from one hour on, else "{m}:{ss}". */
export const overviewDuration = (seconds: number): string => clockDuration(seconds);

export interface RoleShare {
	role: Role;
	count: number;
	/** The bar's width, in percent of the largest count. */
	percent: number;
}

/** Every role with its phrase count, largest first (ties keep the given order). */
export function roleDistribution(roles: readonly Role[], counts: Record<string, number>): RoleShare[] {
	const rows = roles.map((role) => ({ role, count: counts[role.id] ?? 0 }));
	rows.sort((a, b) => b.count - a.count);
	const top = Math.max(1, ...rows.map((r) => r.count));
	return rows.map((r) => ({ ...r, percent: Math.round((r.count / top) * 100) }));
}

/**
 * "HH:MM:SS:FF" read back to seconds at a frame rate: four whole numbers, minutes and seconds
 * under 60 and frames under the rate. Anything else is null, and the caller keeps the stored value.
 */
export function parseStartTimecode(text: string, fps: number): number | null {
	if (typeof text !== 'string') return null;
	const m = /^\s*(\d{1,3}):(\d{1,2}):(\d{1,2}):(\d{1,2})\s*$/.exec(text);
	if (!m) return null;
	const rate = Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS;
	const [h, min, s, f] = m.slice(1).map(Number);
	if (min > 59 || s > 59 || f >= Math.max(1, Math.round(rate))) return null;
	return h * 3600 + min * 60 + s + f / rate;
}

export type RoleStateFilter = 'all' | 'visible' | 'hidden';

/** The roles the search and the state filter keep, in the given order. */
export function filterSettingsRoles(
	sorted: readonly Role[],
	categories: readonly RoleCategory[],
	search: string,
	filter: RoleStateFilter,
	hidden: ReadonlySet<string>,
	series: boolean
): Role[] {
	const q = search.trim().toLowerCase();
	const categoryName = new Map(categories.map((c) => [c.id, (c.name ?? '').toLowerCase()]));
	return sorted.filter((r) => {
		if (q) {
			const inName = (r.name ?? '').toLowerCase().includes(q);
			const inActor = (typeof r.performer === 'string' ? r.performer : '').toLowerCase().includes(q);
			const inCategory = !!r.categoryId && (categoryName.get(r.categoryId) ?? '').includes(q);
			if (!inName && !inActor && !inCategory) return false;
		}
		if (!series || filter === 'all') return true;
		return filter === 'hidden' ? hidden.has(r.id) : !hidden.has(r.id);
	});
}

/** The empty text of the roles list, or null when something is listed. */
export function rolesEmptyText(o: { total: number; shown: number; search: string; filter: RoleStateFilter }): string | null {
	if (o.total === 0) return 'Aucun rôle dans ce projet.';
	if (o.shown > 0) return null;
	if (o.search.trim()) return `Aucun rôle ne correspond à « ${o.search.trim()} ».`;
	if (o.filter === 'hidden') return 'Aucun rôle masqué dans cet épisode.';
	if (o.filter === 'visible') return 'Tous les rôles de cet épisode sont masqués.';
	return null;
}
