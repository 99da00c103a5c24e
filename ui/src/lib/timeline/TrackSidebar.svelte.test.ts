import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, trackAt } from '$lib/document/fixtures/builders';
import { activeTrack } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import { buildBandLayout } from '../band/layout';
import TrackSidebar from './TrackSidebar.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

function render() {
	open(makeDoc({ tracks: [trackAt(0, { name: 'A' }), trackAt(1, { name: 'B' }), trackAt(2, { name: 'C' })] }));
	const tracks = doc().timeline.tracks;
	const layout = buildBandLayout({ phrases: [], tracks, roles: [], loops: [], laneScale: 1 });
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(TrackSidebar, { target: host, props: { width: 128, tracks, layout, top: 24, bgColor: '#0d0e14', bgIsLight: false, readOnlyBand: false, onWidthChange: () => {} } });
	flushSync();
	const row = (name: string) => [...host.querySelectorAll('.tl-track-label')].find((r) => r.textContent?.includes(name)) as HTMLElement;
	const drag = (el: HTMLElement, dy: number) => {
		el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientY: 100 }));
		el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientY: 100 + dy }));
		el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientY: 100 + dy }));
		el.click();
		flushSync();
	};
	return { host, row, drag };
}

describe('track sidebar rows', () => {
	it('a 3-px row drag is a click that activates the track', () => {
		const { row, drag } = render();
		drag(row('B'), 3);
		expect(get(activeTrack)?.name).toBe('B');
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['A', 'B', 'C']);
	});

	it('dragging a row past the next centre reorders the tracks', () => {
		const { row, drag } = render();
		drag(row('A'), 60);
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['B', 'A', 'C']);
	});

	it('a double click renames with the trimmed text', () => {
		const { host, row } = render();
		row('C').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		flushSync();
		const input = host.querySelector('.tl-track-rename') as HTMLInputElement;
		input.value = '  Narration ';
		input.dispatchEvent(new Event('input', { bubbles: true }));
		input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		flushSync();
		expect(doc().timeline.tracks[2].name).toBe('Narration');
	});
});
