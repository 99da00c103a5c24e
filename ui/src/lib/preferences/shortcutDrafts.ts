// The shortcut editor's drafts: overrides edited while the preferences dialog is open, their
// conflicts over the whole action table, the listing per mode with its search and counts.
import { derived, get, writable, type Readable } from 'svelte/store';
import { appPreferences, currentOs, setPreference } from '../state/preferences';
import {
	ADAPTATION_MODE_ACTIONS,
	EDIT_MODE_ACTIONS,
	SHORTCUT_ACTIONS,
	capturingShortcut,
	captureShortcutPress,
	defaultShortcut,
	resetModeOverrides,
	type PlatformFamily,
	type ShortcutAction
} from '../state/shortcuts';

export type ShortcutMode = 'edit' | 'adaptation';

export const SHORTCUT_MODES: readonly { value: ShortcutMode; label: string; categories: readonly string[] }[] = [
	{ value: 'edit', label: 'Édition', categories: ['Fichier', 'Édition', 'Lecture', 'Navigation', 'Affichage', 'Collaboration'] },
	{ value: 'adaptation', label: 'Adaptation', categories: ['Adaptation', 'Lecture', 'Navigation', 'Édition', 'Affichage'] }
];

export const draftShortcuts = writable<Record<string, string>>({});

/** A command's combination under the drafts: its override when present (even empty), else its default. */
export function draftCombination(id: string, drafts: Record<string, string>, os: PlatformFamily): string {
	return Object.prototype.hasOwnProperty.call(drafts, id) ? drafts[id] : defaultShortcut(id, os);
}

/** For each command, the other commands sharing its combination, in table order. */
function conflictsOf(drafts: Record<string, string>, os: PlatformFamily): Record<string, string[]> {
	const byCombo = new Map<string, string[]>();
	for (const a of SHORTCUT_ACTIONS) {
		const combo = draftCombination(a.id, drafts, os);
		if (!combo) continue;
		const ids = byCombo.get(combo);
		if (ids) ids.push(a.id);
		else byCombo.set(combo, [a.id]);
	}
	const out: Record<string, string[]> = {};
	for (const ids of byCombo.values()) {
		if (ids.length < 2) continue;
		for (const id of ids) out[id] = ids.filter((o) => o !== id);
	}
	return Object.fromEntries(SHORTCUT_ACTIONS.filter((a) => out[a.id]).map((a) => [a.id, out[a.id]]));
}

export const draftConflicts: Readable<Record<string, string[]>> = derived([draftShortcuts, currentOs], ([d, os]) => conflictsOf(d, os));
export const draftHasConflicts: Readable<boolean> = derived(draftConflicts, (c) => Object.keys(c).length > 0);

export function loadShortcutDrafts(): void {
	draftShortcuts.set({ ...get(appPreferences).keyboardShortcuts });
}
export function setShortcutDraft(id: string, combo: string): void {
	draftShortcuts.update((d) => ({ ...d, [id]: combo }));
}
export function resetShortcutDraft(id: string): void {
	draftShortcuts.update((d) => {
		const { [id]: _removed, ...rest } = d;
		return rest;
	});
}
function commitShortcutDrafts(): Promise<void> {
	return setPreference.keyboardShortcuts({ ...get(draftShortcuts) });
}
const discardShortcutDrafts = loadShortcutDrafts;

/** "Réinitialiser ce mode": every override of the mode goes, shared commands included. */
export function resetShortcutMode(mode: ShortcutMode): void {
	draftShortcuts.update((d) => resetModeOverrides(d, mode));
}

/** Closing the dialog: drafts with conflicts are dropped whole, others become the preference. */
export async function settleShortcutDrafts(): Promise<'committed' | 'discarded'> {
	if (get(draftHasConflicts)) {
		discardShortcutDrafts();
		return 'discarded';
	}
	await commitShortcutDrafts();
	return 'committed';
}

// --- listing -----------------------------------------------------------------------------

const foldText = (text: string): string => text.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');

export function modeActions(mode: ShortcutMode): ShortcutAction[] {
	const ids = mode === 'edit' ? EDIT_MODE_ACTIONS : ADAPTATION_MODE_ACTIONS;
	return SHORTCUT_ACTIONS.filter((a) => ids.has(a.id));
}

function matchesQuery(action: ShortcutAction, query: string, drafts: Record<string, string>, os: PlatformFamily): boolean {
	const q = foldText(query.trim());
	if (!q) return true;
	const combo = draftCombination(action.id, drafts, os).replace(/\+/g, ' ');
	return [action.label, action.category, combo].some((t) => foldText(t).includes(q));
}

export interface ShortcutGroup {
	category: string;
	actions: ShortcutAction[];
}

export function listShortcuts(mode: ShortcutMode, query: string, drafts: Record<string, string>, os: PlatformFamily): ShortcutGroup[] {
	const actions = modeActions(mode).filter((a) => matchesQuery(a, query, drafts, os));
	const order = SHORTCUT_MODES.find((m) => m.value === mode)!.categories;
	return order
		.map((category) => ({ category, actions: actions.filter((a) => a.category === category) }))
		.filter((g) => g.actions.length > 0);
}

/**
 * The groups cut to their first `rows` rows in order (a group cut short keeps its heading), so
 * the first frame of a long list builds only what the dialog's height can show.
 */
export function firstRows(groups: readonly ShortcutGroup[], rows: number): ShortcutGroup[] {
	const out: ShortcutGroup[] = [];
	let left = rows;
	for (const group of groups) {
		if (left <= 0) break;
		out.push(group.actions.length <= left ? group : { category: group.category, actions: group.actions.slice(0, left) });
		left -= group.actions.length;
	}
	return out;
}

const plural = (n: number, word: string, suffix = 'S') => `${n} ${word}${n === 1 ? '' : suffix}`;

export function shortcutsSubtitle(mode: ShortcutMode, query: string, drafts: Record<string, string>, os: PlatformFamily): string {
	const actions = modeActions(mode);
	const custom = actions.filter((a) => Object.prototype.hasOwnProperty.call(drafts, a.id)).length;
	let text = `${actions.length} RACCOURCIS · ${plural(custom, 'PERSONNALISÉ')}`;
	if (query.trim()) {
		const matching = actions.filter((a) => matchesQuery(a, query, drafts, os)).length;
		text += ` · ${plural(matching, 'RÉSULTAT')}`;
	}
	return text;
}

export const conflictBanner = (count: number): string => `${count} raccourci${count > 1 ? 's' : ''} en conflit`;

export const modeHasOverrides = (mode: ShortcutMode, drafts: Record<string, string>): boolean =>
	modeActions(mode).some((a) => Object.prototype.hasOwnProperty.call(drafts, a.id));

/** The key caps of a combination: "Ctrl++" reads Ctrl then "+". */
export function comboCaps(combo: string): string[] {
	if (!combo) return [];
	if (combo === '+') return ['+'];
	if (combo.endsWith('++')) return [...combo.slice(0, -2).split('+').filter(Boolean), '+'];
	return combo.split('+');
}

// --- capture ------------------------------------------------------------------------------

const row = writable<string | null>(null);
/** The row waiting for a combination, or null; `capturingShortcut` follows it. */
export const capturingRow: Readable<string | null> = { subscribe: row.subscribe };

/** Starts (or moves) the capture to a command's row. */
export function startCapture(id: string): void {
	row.set(id);
	capturingShortcut.set(true);
}

/** Ends any capture: on a valid combination, Escape, or when the section goes away. */
export function endCapture(): void {
	row.set(null);
	capturingShortcut.set(false);
}

/** One key press during a capture: records the combination, cancels on Escape, or waits on a modifier. */
export function captureKey(e: KeyboardEvent, os: PlatformFamily): 'recorded' | 'cancelled' | 'waiting' | 'idle' {
	const id = get(row);
	if (id === null) return 'idle';
	const result = captureShortcutPress(e, os);
	if (result === undefined) return 'waiting';
	if (result !== null) setShortcutDraft(id, result);
	endCapture();
	return result === null ? 'cancelled' : 'recorded';
}
