// Rules of the band toolbar's controls, apart from their markup: zoom field and presets,
// background presets, the role search and the loop toggle.
import type { Loop, Role } from '$lib/document/types';
import { MAX_ZOOM, MIN_ZOOM } from '$lib/state/navigation';

export const ZOOM_PRESETS: readonly { label: string; value: number }[] = [
	{ label: '0.5×', value: 0.5 },
	{ label: '1×', value: 1 },
	{ label: '2×', value: 2 },
	{ label: '3×', value: 3 },
	{ label: '5×', value: 5 }
];

export const BACKGROUND_PRESETS: readonly { name: string; color: string }[] = [
	{ name: 'Ardoise', color: '#0d0e14' },
	{ name: 'Graphite', color: '#1a1d24' },
	{ name: 'Crème', color: '#ebe3d6' },
	{ name: 'Blanc', color: '#ffffff' }
];

export const zoomPercent = (zoom: number): number => Math.round(zoom * 100);

/** The zoom a typed percentage gives, clamped and rounded to a whole percent; null restores. */
export function zoomFromField(value: unknown): number | null {
	const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : '';
	const v = Number(text.replace(',', '.'));
	if (text === '' || !Number.isFinite(v) || v <= 0) return null;
	return Math.round(Math.min(MAX_ZOOM * 100, Math.max(MIN_ZOOM * 100, v))) / 100;
}

/** The preset within 5 % of the zoom, if any. */
export function pressedZoomPreset(zoom: number): number | null {
	const hit = ZOOM_PRESETS.find((p) => Math.abs(zoom - p.value) / p.value <= 0.05 + 1e-9);
	return hit ? hit.value : null;
}

/** "≈ 1 200 px/s" */
export function ppsHint(zoom: number, resolutionScale: number): string {
	const pps = Math.round(zoom * 200 * (resolutionScale > 0 ? resolutionScale : 1));
	return `≈ ${new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 0 }).format(pps)} px/s`;
}

export function searchRoles<R extends Pick<Role, 'name'>>(roles: readonly R[], text: string): R[] {
	const q = text.trim().toLocaleLowerCase('fr');
	return q ? roles.filter((r) => r.name.toLocaleLowerCase('fr').includes(q)) : [...roles];
}

export type LoopToggle = { kind: 'stop' } | { kind: 'activate'; loop: Loop } | { kind: 'create' } | { kind: 'none' };

/** What the A-B loop button does at the playhead. */
export function loopToggleAction(active: Loop | null, loops: readonly Loop[], playhead: number, readOnly: boolean): LoopToggle {
	if (active) return { kind: 'stop' };
	const around = loops.find((l) => l.startTime <= playhead && playhead <= l.endTime);
	if (around) return { kind: 'activate', loop: around };
	return readOnly ? { kind: 'none' } : { kind: 'create' };
}

export interface RoleGroup<R> {
	title: string | null;
	roles: R[];
}

/** Roles by category in category order; roles without one last, titled only beside other groups. */
export function groupRoles<R extends Pick<Role, 'categoryId'>>(roles: readonly R[], categories: readonly { id: string; name: string }[]): RoleGroup<R>[] {
	const known = new Set(categories.map((c) => c.id));
	const groups: RoleGroup<R>[] = categories
		.map((c) => ({ title: c.name, roles: roles.filter((r) => r.categoryId === c.id) }))
		.filter((g) => g.roles.length > 0);
	const rest = roles.filter((r) => !r.categoryId || !known.has(r.categoryId));
	if (rest.length > 0) groups.push({ title: groups.length > 0 ? 'Sans catégorie' : null, roles: rest });
	return groups;
}
