import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, trackAt } from '$lib/document/fixtures/builders';
import { appPreferences, defaultPreferences } from '$lib/state/preferences';
import { doc, open } from '$lib/state/testing';
import { createRecordingContext } from '../band/testing/recordingContext';
import ZoziduDaroduru from './ZoziduDaroduru.svelte';
import { testing as timelinePortsTesting } from './ports';
import { manualFrames } from './testing/frames';

let app: Record<string, unknown> | null = null;
beforeEach(() => {
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => createRecordingContext().ctx as never);
	Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
	Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 540 });
	appPreferences.set({ ...defaultPreferences(), editorLaneAutoFit: false });
	open(makeDoc({ totalDuration: 60, tracks: [trackAt(0, { name: 'A' }), trackAt(1, { name: 'B' }), trackAt(2, { name: 'C' })] }));
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.restoreAllMocks();
	timelinePortsTesting.reset();
	delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
	delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

describe('dragging a track row', () => {
	it('shows a ghost over a drop slot while the other tracks slide, then reorders', () => {
		const f = manualFrames();
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(ZoziduDaroduru, { target: host, props: { frames: f.frames } });
		flushSync();
		const row = [...host.querySelectorAll('.tl-track-label')].find((r) => r.textContent?.includes('A')) as HTMLElement;
		row.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientY: 100 }));
		row.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientY: 140 }));
		flushSync();
		const ghost = host.querySelector('.tl-track-ghost') as HTMLElement;
		const slot = host.querySelector('.tl-track-drop-slot') as HTMLElement;
		// Ruler 24 px, lanes 56 px: the ghost follows the pointer, the slot waits below B.
		expect(ghost.style.top).toBe(`${24 + 40}px`);
		expect(slot.style.top).toBe(`${24 + 56}px`);
		f.run(30);
		row.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientY: 140 }));
		flushSync();
		expect(host.querySelector('.tl-track-ghost')).toBeNull();
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['B', 'A', 'C']);
	});
});
