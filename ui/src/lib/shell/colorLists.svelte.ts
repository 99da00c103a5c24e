// The recent and saved colours of the colour picker: one shared reactive object, read once from
// local storage when the module loads and written back after each change.
import {
	MAX_RECENT_COLORS,
	MAX_SAVED_COLORS,
	RECENT_COLORS_KEY,
	SAVED_COLORS_KEY,
	parseColorList,
	pushRecentColor,
	removeColor,
	toggleSavedColor
} from './colors';

function read(key: string): string[] {
	try {
		return parseColorList(localStorage.getItem(key));
	} catch {
		return [];
	}
}

function write(key: string, list: string[]): void {
	try {
		localStorage.setItem(key, JSON.stringify(list));
	} catch {
		// storage unavailable: the list lives for this window only
	}
}

export const colorLists = $state<{ recent: string[]; saved: string[] }>({
	recent: read(RECENT_COLORS_KEY),
	saved: read(SAVED_COLORS_KEY)
});

export function addRecentColor(colour: string): void {
	colorLists.recent = pushRecentColor(colorLists.recent, colour, MAX_RECENT_COLORS);
	write(RECENT_COLORS_KEY, colorLists.recent);
}

export function toggleSaved(colour: string): void {
	colorLists.saved = toggleSavedColor(colorLists.saved, colour, MAX_SAVED_COLORS);
	write(SAVED_COLORS_KEY, colorLists.saved);
}

export function removeSaved(colour: string): void {
	colorLists.saved = removeColor(colorLists.saved, colour);
	write(SAVED_COLORS_KEY, colorLists.saved);
}
