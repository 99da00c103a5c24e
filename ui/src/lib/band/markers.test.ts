import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { bookmark, loop } from '$lib/document/fixtures/builders';
import type { Loop } from '$lib/document/types';
import { chipWidth, loopGeometry, markerAt, markerHitRects, paintMarkers } from './markers';
import { markerPreset, markerReach } from './markerStyle';
import { createRecordingContext } from './testing/recordingContext';
import { bandView } from './testing/bandFixture';
import { installLoopPlayback, toggleActiveLoop } from './loopPlayback';
import { publishFakeSharedVideo, unpublishSharedVideo, type FakeSharedVideo } from '$lib/playback/testing/fakeSharedVideo';

const velmaris = markerPreset('velmaris');
const pro = markerPreset('pro');

describe('bookmark chips', () => {
	function chipOf(bookmarks: ReturnType<typeof bookmark>[], style = velmaris) {
		const vm = bandView({ bookmarks, bandMarkerStyle: { ...style, shots: { ...style.shots, showNumber: true } } });
		return markerHitRects(vm).filter((r) => r.target.id === 'a' && r.rect.h === 20);
	}

	it('reaches the right edge alone and keeps clear of a next bookmark 40 px on', () => {
		const alone = chipOf([bookmark('a', 1)]);
		expect(alone[0].rect.w).toBe(chipWidth('P001', 1000 - 100, 1));
		const reach = markerReach(velmaris.shots);
		const near = chipOf([bookmark('a', 1), bookmark('z', 1.4)]);
		expect(near[0].rect.w).toBe(40 - (reach - 6) - 12);
	});

	it('has no chip when the room is not positive', () => {
		expect(chipOf([bookmark('a', 1), bookmark('z', 1.1)])).toEqual([]);
	});
});

describe('loops', () => {
	it('draws a shared edge once unless a loop sharing it is selected', () => {
		const loops = [loop('l1', 1, 2, 1), loop('l2', 2, 3, 2)];
		const guides = (selected: string[]) => {
			const rec = createRecordingContext();
			paintMarkers(rec.ctx, bandView({ loops, selectedLoopIds: new Set(selected) }), 'guides');
			return rec.named('moveTo').map((c) => c.args[0]);
		};
		expect(guides([]).filter((x) => x === 200)).toHaveLength(1);
		expect(guides(['l2']).filter((x) => x === 200)).toHaveLength(2);
		expect(guides([])).toHaveLength(3);
	});

	it.each([
		// 126 px from time 0 at 100 px/s is 1.26 s.
		[1.25, 'right'],
		[1.27, 'left']
	])('a "pro" loop at %s s has its label on the %s', (start, side) => {
		const l = loop('l', start, start + 2, 1);
		const vm = bandView({ loops: [l], bandMarkerStyle: pro });
		const g = loopGeometry(vm, l);
		expect(g.side).toBe(side);
		expect(g.proTextX).toBeCloseTo(side === 'right' ? start * 100 + 14 : start * 100 - 14, 9);
	});

	it.each([
		// width 4: the second line sits 6 px in and needs a loop 12 px wide.
		[0.11, 2],
		[0.13, 4]
	])('a double line on a loop %s s long draws %s strokes', (len, strokes) => {
		const style = { ...velmaris, loops: { ...velmaris.loops, width: 4, line: 'double' as const } };
		const rec = createRecordingContext();
		paintMarkers(rec.ctx, bandView({ loops: [loop('l', 5, 5 + len, 1)], bandMarkerStyle: style }), 'guides');
		expect(rec.named('moveTo')).toHaveLength(strokes);
	});

	it('hits labels first, then edges, then bookmarks', () => {
		const vm = bandView({ loops: [loop('l', 2, 4, 3)], bookmarks: [bookmark('b', 4)] });
		const rects = markerHitRects(vm);
		const g = loopGeometry(vm, vm.visibleLoops[0]);
		expect(markerAt(rects, g.chip.x + 2, g.chip.y + 2)).toEqual({ kind: 'loop', id: 'l' });
		expect(markerAt(rects, 200, 150)).toEqual({ kind: 'loop', id: 'l', edge: 'start' });
		// The loop's end edge and the bookmark share x = 400: the loop wins.
		expect(markerAt(rects, 400, 150)).toEqual({ kind: 'loop', id: 'l', edge: 'end' });
		expect(markerAt(rects, 300, 150)).toBeNull();
	});
});

describe('loop playback', () => {
	let seek: ReturnType<typeof vi.fn>;
	let video: FakeSharedVideo;
	beforeEach(() => {
		seek = vi.fn();
		video = publishFakeSharedVideo();
	});
	afterEach(() => unpublishSharedVideo());

	it('toggles the active loop, seeking the shared video to its start when it turns on', () => {
		const store = writable<Loop | null>(null);
		const l = loop('l', 3, 5, 1);
		toggleActiveLoop(l, store);
		expect(get(store)?.id).toBe('l');
		expect(video.seeks).toEqual([3]);
		toggleActiveLoop(l, store);
		expect(get(store)).toBeNull();
		expect(video.seeks).toEqual([3]);
	});

	it.each([
		['jumps back at the end', false, [4, 5], [3], 'l'],
		['leaves the looping to the native engine', true, [4, 5], [], 'l'],
		['keeps the loop when a jump lands just before its start', false, [5, 2.96, 4], [3], 'l'],
		['deactivates when sought away', false, [4, 2.9], [], null]
	])('%s', (_n, native, times, seeks, active) => {
		const playhead = writable(3);
		const store = writable<Loop | null>(loop('l', 3, 5, 1));
		const off = installLoopPlayback({ playhead, active: store, isPlaying: () => true, seek, isNativePlayerAttached: () => native });
		for (const t of times) playhead.set(t);
		expect(seek.mock.calls.map((c) => c[0])).toEqual(seeks);
		expect(get(store)?.id ?? null).toBe(active);
		off();
	});
	// Readings as [time, playing]; the playhead rests at 3, the loop's start, before the first.
	it.each([
		['keeps the loop when a play begun at its start first reads before it', [[2.9, true], [3.1, true], [4, true]], 'l'],
		['deactivates when sought away once the play is inside the loop', [[2.9, true], [3.1, true], [2.9, true]], null],
		['deactivates when the play begins before the loop', [[2, false], [2.1, true]], null],
		['judges each play afresh after a pause', [[3.5, true], [3, false], [2.9, true], [3.2, true]], 'l']
	] as [string, [number, boolean][], string | null][])('%s', (_n, readings, active) => {
		const playhead = writable(3);
		const store = writable<Loop | null>(loop('l', 3, 5, 1));
		let playing = false;
		const off = installLoopPlayback({ playhead, active: store, isPlaying: () => playing, seek, isNativePlayerAttached: () => true });
		for (const [t, p] of readings) {
			playing = p;
			playhead.set(t);
		}
		expect(get(store)?.id ?? null).toBe(active);
		off();
	});
});
