// Which of the editor's four panels are visible, kept in local storage so that the layout survives
// a restart. At least one panel always stays visible.
import { writable, type Readable } from 'svelte/store';

export const PANEL_KEYS = ['sidePanel', 'video', 'inspector', 'timeline'] as const;
export type PanelKey = (typeof PANEL_KEYS)[number];
export type PanelVisibility = Record<PanelKey, boolean>;

export const PANELS_STORAGE_KEY = 'velmaris:editor-panels';

const allVisible = (): PanelVisibility => ({ sidePanel: true, video: true, inspector: true, timeline: true });

/** The stored record; a key is taken only as a boolean, and a record hiding everything is ignored. */
export function readPanelVisibility(text: string | null): PanelVisibility {
	const out = allVisible();
	if (!text) return out;
	let stored: unknown;
	try {
		stored = JSON.parse(text);
	} catch {
		return out;
	}
	if (!stored || typeof stored !== 'object') return out;
	for (const key of PANEL_KEYS) {
		const v = (stored as Record<string, unknown>)[key];
		if (typeof v === 'boolean') out[key] = v;
	}
	return PANEL_KEYS.some((k) => out[k]) ? out : allVisible();
}

export const isOnlyVisible = (panels: PanelVisibility, key: PanelKey): boolean =>
	panels[key] && PANEL_KEYS.every((k) => k === key || !panels[k]);

export interface PanelStore extends Readable<PanelVisibility> {
	setVisible(key: PanelKey, visible: boolean): void;
	showAll(): void;
}

function storage(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

export function createPanelStore(store: Storage | null = storage()): PanelStore {
	let value = (() => {
		try {
			return readPanelVisibility(store?.getItem(PANELS_STORAGE_KEY) ?? null);
		} catch {
			return allVisible();
		}
	})();
	const inner = writable(value);
	const write = (next: PanelVisibility) => {
		value = next;
		inner.set(next);
		try {
			store?.setItem(PANELS_STORAGE_KEY, JSON.stringify(next));
		} catch {
			// The record is kept in memory only.
		}
	};
	return {
		subscribe: inner.subscribe,
		setVisible(key, visible) {
			if (value[key] === visible) return;
			if (!visible && isOnlyVisible(value, key)) return;
			write({ ...value, [key]: visible });
		},
		showAll() {
			write(allVisible());
		}
	};
}
