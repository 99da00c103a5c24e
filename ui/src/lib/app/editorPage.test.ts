import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import './editorPage';
import { bandSelection } from '$lib/band/selection';
import { openEditorSlot, setEditorSlotOpener } from '$lib/editor/slots';
import { panelPorts } from '$lib/panels/ports';

afterEach(() => {
	setEditorSlotOpener(null);
	bandSelection.clear();
});

describe("the panels' role change", () => {
	it('selects the named phrases and opens the page role picker', () => {
		const opener = vi.fn();
		setEditorSlotOpener(opener);
		panelPorts.roleDialog?.open(['p1', 'p2']);
		expect([...get(bandSelection).phraseIds]).toEqual(['p1', 'p2']);
		expect(opener).toHaveBeenCalledWith('role-picker');
	});

	it('opens nothing without a mounted page or for an empty slot', () => {
		expect(openEditorSlot('role-picker')).toBe(false);
		const opener = vi.fn();
		setEditorSlotOpener(opener);
		expect(openEditorSlot('export-dialog')).toBe(false);
		expect(opener).not.toHaveBeenCalled();
	});
});

describe('the bookmarks tab and the search panel', () => {
	it('join the rail and fill the page\'s "Remplacer…" place', async () => {
		const { hasSidePanelTab } = await import('$lib/panels/sidePanelTabs');
		const { hasEditorSlot } = await import('$lib/editor/slots');
		expect(hasSidePanelTab('reperes')).toBe(true);
		expect(hasEditorSlot('search-replace-dialog')).toBe(true);
	});
});
