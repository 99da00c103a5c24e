import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, trackAt } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import { bandSelection } from '$lib/band/selection';
import { doc, open } from '$lib/state/testing';
import ZoomPill from './ZoomPill.svelte';
import SelectionZone from './SelectionZone.svelte';
import TrackManager from './TrackManager.svelte';
import BandBackgroundPicker from './BandBackgroundPicker.svelte';
import { toolbarActions } from './toolbarActions';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

function render<P extends Record<string, unknown>>(C: Component<P>, props: P) {
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(C, { target: host, props });
	flushSync();
	return host;
}

const click = (el: Element | null) => {
	(el as HTMLElement).click();
	flushSync();
};

describe('zoom pill', () => {
	it.each([
		['1000', [5], '500'],
		['0', [], '100'],
		['abc', [], '100'],
		['150', [1.5], '150']
	])('typing %j applies %j and shows %s', (text, applied, shown) => {
		const set: number[] = [];
		const host = render(ZoomPill, { zoom: 1, resolutionScale: 1, onZoomIn: () => {}, onZoomOut: () => {}, onZoomSet: (z: number) => set.push(z) });
		click(host.querySelector('[aria-label="Régler le zoom"]'));
		const input = host.querySelector('input') as HTMLInputElement;
		input.value = text;
		input.dispatchEvent(new Event('input', { bubbles: true }));
		input.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		expect(set).toEqual(applied);
		expect(input.value).toBe(shown);
	});

	it.each([
		[0.98, '1×'],
		[0.94, null]
	])('zoom %d presses preset %s', (zoom, label) => {
		const host = render(ZoomPill, { zoom, resolutionScale: 1, onZoomIn: () => {}, onZoomOut: () => {}, onZoomSet: () => {} });
		click(host.querySelector('[aria-label="Régler le zoom"]'));
		const pressed = [...host.querySelectorAll('[aria-pressed="true"]')].map((b) => b.textContent);
		expect(pressed).toEqual(label ? [label] : []);
	});
});

describe('selection zone', () => {
	const zoneCallbacks = {
		readOnly: false,
		onDeleteSelection: () => {},
		onEditPhrase: () => {},
		onCutPhrase: () => {},
		onCopyPhrase: () => {},
		onToggleStyle: () => {},
		onDeletePhrase: () => {}
	};

	it('shows the count and the delete button for three marquee-selected phrases', () => {
		const host = render(SelectionZone, {
			selectedPhrase: null,
			selectionCount: 3,
			...zoneCallbacks
		});
		expect(host.textContent).toContain('3 répliques');
		expect(host.querySelector('button')?.textContent).toBe('Supprimer (3)');
	});

	it('writes the style buttons B, I and U, as the inspector and the inline editor do', () => {
		const host = render(SelectionZone, {
			selectedPhrase: phrase({ id: 'a', startTime: 1, endTime: 2 }),
			selectionCount: 0,
			...zoneCallbacks
		});
		const styles = [...host.querySelectorAll('button[aria-pressed]')].map((b) => [b.getAttribute('aria-label'), b.textContent]);
		expect(styles).toEqual([
			['Gras (⌘B)', 'B'],
			['Italique (⌘I)', 'I'],
			['Souligné (⌘U)', 'U']
		]);
	});

	it('deletes the marquee selection, bookmarks and loops included', () => {
		open(makeDoc({ phrases: [phrase({ id: 'a', startTime: 1, endTime: 2 }), phrase({ id: 'b', startTime: 3, endTime: 4 }), phrase({ id: 'c', startTime: 5, endTime: 6 })] }));
		bandSelection.set({ phraseIds: ['a', 'c'] });
		toolbarActions.deleteSelection();
		expect(doc().phrases.map((p) => p.id)).toEqual(['b']);
		expect(get(bandSelection).phraseIds.size).toBe(0);
	});
});

describe('track manager', () => {
	beforeEach(() => notices.set([]));

	it('disables deleting the only track', () => {
		open(makeDoc({ tracks: [trackAt(0)] }));
		const host = render(TrackManager, { readOnly: false });
		click(host.querySelector('[aria-label="Gérer les pistes"]'));
		expect((host.querySelector('[aria-label="Supprimer la piste Piste 1"]') as HTMLButtonElement).disabled).toBe(true);
	});

	it('deleting a track with phrases asks where to move them, then moves and deletes', () => {
		open(makeDoc({ tracks: [trackAt(0), trackAt(1), trackAt(2)], phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, trackId: 2 })] }));
		const host = render(TrackManager, { readOnly: false });
		click(host.querySelector('[aria-label="Gérer les pistes"]'));
		click(host.querySelector('[aria-label="Supprimer la piste Piste 3"]'));
		expect(doc().timeline.tracks.length).toBe(3);
		const dialog = document.querySelector('[role="dialog"][aria-modal="true"]') as HTMLElement;
		expect(dialog.textContent).toContain('contient 1 réplique.');
		// The destination is a searchable choice: open it and pick "Piste 2".
		click(dialog.querySelector('.ss-trigger'));
		click([...dialog.querySelectorAll('.ss-list [role="option"]')].find((o) => o.textContent?.includes('Piste 2'))!);
		flushSync();
		click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Déplacer et supprimer')!);
		expect(doc().timeline.tracks.length).toBe(2);
		expect(doc().phrases[0].trackId).toBe(1);
		expect(document.querySelector('[aria-modal="true"]')).toBeNull();
	});
});

describe('the toolbar popovers', () => {
	beforeEach(() => open(makeDoc({ tracks: [trackAt(0)] })));

	it.each([
		['zoom', () => render(ZoomPill, { zoom: 1, resolutionScale: 1, onZoomIn: () => {}, onZoomOut: () => {}, onZoomSet: () => {} }), 'Régler le zoom', 'Zoom'],
		['tracks', () => render(TrackManager, { readOnly: false }), 'Gérer les pistes', 'Gérer les pistes'],
		['background', () => render(BandBackgroundPicker, { color: '#0d0e14' }), 'Couleur de fond de la timeline', 'Couleur de fond']
	])('the %s popover closes on Escape', (_name, show, trigger, popover) => {
		const host = show();
		click(host.querySelector(`[aria-label="${trigger}"]`));
		expect(host.querySelector(`[role="dialog"][aria-label="${popover}"]`)).not.toBeNull();
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
		flushSync();
		expect(host.querySelector(`[role="dialog"][aria-label="${popover}"]`)).toBeNull();
	});
});
