import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { bookmark, loop, makeDoc, phrase, trackAt } from '$lib/document/fixtures/builders';
import { bandSelection } from '$lib/band/selection';
import { editGestureOpen, selectedPhrase, setStorePorts } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import { BandViewport } from '../band/viewport';
import type { FrameClock } from '../band/layers';
import { BandGestureController, type PointerLike } from './gestures';

const frames: FrameClock = { request: () => 0, cancel: () => {} };
const pointer = (x: number, y: number, o: Partial<PointerLike> = {}): PointerLike => ({ x, y, button: 0, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...o });

// 100 px per second, a 24-px ruler, loop L over 10..14 s drawn on the loop band (y 24..40).
function setup() {
	open(
		makeDoc({
			totalDuration: 100,
			tracks: [trackAt(0), trackAt(1)],
			phrases: [phrase({ id: 'a', startTime: 20, endTime: 22, trackId: 0 }), phrase({ id: 'b', startTime: 21, endTime: 23, trackId: 1 })],
			loops: [loop('L', 10, 14, 1)],
			bookmarks: [bookmark('B', 30)]
		})
	);
	const vp = new BandViewport({ pixelsPerSecond: 100, width: 1000, height: 200, totalDuration: 100 });
	const seeks: number[] = [];
	const loopRect = () => {
		const l = doc().loops[0];
		return { x: l.startTime * 100, y: 24, w: (l.endTime - l.startTime) * 100, h: 16 };
	};
	const g = new BandGestureController({
		getVp: () => vp,
		getLayout: () => ({
			markerHits: [
				{ rect: { ...loopRect(), w: 4 }, target: { kind: 'loop', id: 'L', edge: 'start' } },
				{ rect: { ...loopRect(), x: loopRect().x + loopRect().w - 4, w: 4 }, target: { kind: 'loop', id: 'L', edge: 'end' } },
				{ rect: loopRect(), target: { kind: 'loop', id: 'L' } },
				{ rect: { x: 2998, y: 0, w: 4, h: 200 }, target: { kind: 'bookmark', id: 'B' } }
			],
			tracksTop: 40,
			trackYOffsets: [0, 56],
			phraseLane: new Map([
				['a', 0],
				['b', 0]
			]),
			laneHeight: 56,
			phraseHeight: 51,
			phraseTopPadding: 2
		}),
		getPhrases: () => doc().phrases,
		getLoops: () => doc().loops,
		getBookmarks: () => doc().bookmarks,
		seekOnly: false,
		clearCueSelection: () => {},
		isPlayheadLocked: () => false,
		invalidate: () => {},
		onScrollChange: () => {},
		seek: (t) => seeks.push(t),
		snapOptions: () => ({ pps: 100, enabled: true, snapToCues: true, snapToBookmarks: true, snapToFrames: true, fps: 25, playheadTime: 0, phrases: doc().phrases, bookmarks: doc().bookmarks }),
		frames
	});
	return { g, seeks };
}

function drag(g: BandGestureController, from: [number, number], to: [number, number], o: Partial<PointerLike> = {}) {
	g.pointerDown(pointer(...from, o));
	g.pointerMove(pointer(...to, o));
	g.pointerUp(pointer(...to, o));
}

describe('band canvas gestures', () => {
	beforeEach(() => bandSelection.clear());

	it.each([
		['a release within 3 px toggles the loop in the selection', 2, true],
		['a 3-px move drags it instead', 3, false]
	])('%s', (_, dx, toggled) => {
		const { g } = setup();
		drag(g, [1200, 30], [1200 + dx, 30]);
		expect(get(bandSelection).loopIds.has('L')).toBe(toggled);
		expect(doc().loops[0].startTime !== 10).toBe(!toggled);
	});

	it.each([
		['a move keeps the length', [1200, 30], [1200 + 253, 30], {}, [12.52, 16.52]],
		['a move stops at the end of the project', [1200, 30], [1200 + 100_000, 30], {}, [96, 100]],
		['a move stops at 0', [1200, 30], [1200 - 5000, 30], {}, [0, 4]],
		['a start resize keeps 0.05 s', [1001, 30], [1001 + 1000, 30], {}, [13.95, 14]],
		['an end resize keeps 0.05 s', [1399, 30], [1399 - 1000, 30], {}, [10, 10.05]],
		['an end resize stops at the end of the project', [1399, 30], [1399 + 100_000, 30], {}, [10, 100]],
		['Alt skips snapping and frame rounding', [1200, 30], [1200 + 253.3, 30], { altKey: true }, [12.533, 16.533]],
		['snapping pulls the end edge onto a phrase start', [1399, 30], [1399 + 596, 30], {}, [10, 20]]
	])('loop drag: %s', (_, from, to, o, [s, e]) => {
		const { g } = setup();
		drag(g, from as [number, number], to as [number, number], o);
		expect(doc().loops[0].startTime).toBeCloseTo(s, 6);
		expect(doc().loops[0].endTime).toBeCloseTo(e, 6);
	});

	it('holds an edit gesture only while a loop is dragged', () => {
		const { g } = setup();
		g.pointerDown(pointer(1200, 30));
		expect(editGestureOpen()).toBe(true);
		g.pointerUp(pointer(1200, 30));
		expect(editGestureOpen()).toBe(false);
	});

	it('moves a bookmark with its timecode; a click toggles it', () => {
		const { g } = setup();
		drag(g, [3000, 10], [3000 + 412, 10]);
		expect(doc().bookmarks[0].timecode).toBeCloseTo(34.12, 6);
		expect(doc().bookmarks[0].timecodeString).toMatch(/34:03$/);
		drag(g, [3412, 10], [3412, 10]);
		expect(get(bandSelection).bookmarkIds.has('B')).toBe(false);
	});

	it('a rubber band under 3 × 3 px seeks and clears the selection', () => {
		const { g, seeks } = setup();
		bandSelection.set({ phraseIds: ['a'] });
		drag(g, [500, 100], [502, 102]);
		expect(seeks).toEqual([5.02]);
		expect(get(bandSelection).phraseIds.size).toBe(0);
	});

	it('a rubber band selects the phrases it meets; one phrase becomes the selected one', () => {
		const { g } = setup();
		drag(g, [1950, 45], [2150, 160]);
		expect([...get(bandSelection).phraseIds].sort()).toEqual(['a', 'b']);
		drag(g, [1950, 45], [2150, 80]);
		expect([...get(bandSelection).phraseIds]).toEqual(['a']);
		expect(get(selectedPhrase)?.id).toBe('a');
	});

	it('Escape restores the selection the rubber band replaced', () => {
		const { g } = setup();
		bandSelection.set({ phraseIds: ['b'] });
		g.pointerDown(pointer(1950, 45));
		g.pointerMove(pointer(2150, 80));
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
		expect([...get(bandSelection).phraseIds]).toEqual(['b']);
	});

	it('commits nothing in a read-only project', () => {
		const { g } = setup();
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		drag(g, [1200, 30], [1500, 30]);
		expect(doc().loops[0].startTime).toBe(10);
	});
});
