import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import { editGestureOpen } from '$lib/state/projectStore';
import { doc, labels, open, pastCount } from '$lib/state/testing';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';
import { SegmentDrag, type SegmentTarget } from './segmentDrag';

// Phrase 10..14 s at 100 px/s, drawn from x = 0: "ab" 10..11, a pause 11..12, "cd" 12..13, "ef" 13..14.
const env = { pps: 100, timeAt: (x: number) => Math.min(14, Math.max(10, 10 + x / 100)) };

function setup() {
	timelinePortsTesting.reset();
	notices.set([]);
	open(makeDoc({ totalDuration: 60, phrases: [phrase({ id: 'p', startTime: 10, endTime: 14, segments: [seg('ab', 10, 11), seg('cd', 12, 13), seg('ef', 13, 14)] })] }));
}

function gesture(target: SegmentTarget, from: number, moves: number[], alt = false) {
	const g = new SegmentDrag(env, 'p', target, from, alt);
	for (const x of moves) g.move(x);
	g.end();
}

describe('segment boundaries and pauses', () => {
	beforeEach(setup);

	it.each([
		['an Alt-click on a pause cuts the phrase there', [], 2],
		['an Alt press moved 2 px still cuts', [152], 2],
		['an Alt press moved 3 px drags the pause instead', [153, 170], 1]
	])('%s', (_, moves, phraseCount) => {
		gesture({ kind: 'gap-zone', index: 0 }, 150, moves, true);
		expect(doc().phrases.length).toBe(phraseCount);
	});

	it('drags a pause under the pointer in one history step', () => {
		const before = pastCount();
		gesture({ kind: 'gap-zone', index: 0 }, 150, [160, 170, 180]);
		const s = doc().phrases[0].segments;
		expect(s[0].endTime).toBeCloseTo(11.3, 9);
		expect(s[1].startTime).toBeCloseTo(12.3, 9);
		expect(pastCount()).toBe(before + 1);
		expect(labels().at(-1)).toBe('Pause déplacée');
	});

	it('resizes a pause edge, falling back to the edge within 6 px', () => {
		gesture({ kind: 'gap-edge', index: 0, side: 'right' }, 200, [205]);
		expect(doc().phrases[0].segments[1].startTime).toBe(12);
		gesture({ kind: 'gap-edge', index: 0, side: 'right' }, 200, [240]);
		expect(doc().phrases[0].segments[1].startTime).toBeCloseTo(12.4, 9);
	});

	it('moves a boundary within the segments, recording one step', () => {
		const before = pastCount();
		gesture({ kind: 'boundary', index: 1 }, 300, [320, 380, 500]);
		const s = doc().phrases[0].segments;
		expect(s[1].endTime).toBeCloseTo(13.95, 9);
		expect(s[2].startTime).toBeCloseTo(13.95, 9);
		expect(pastCount()).toBe(before + 1);
	});

	it('an Alt drag on a boundary opens a pause on the side it first moves to', () => {
		gesture({ kind: 'boundary', index: 1 }, 300, [297, 280], true);
		const s = doc().phrases[0].segments;
		expect(s[1].endTime).toBeCloseTo(12.8, 9);
		expect(s[2].startTime).toBe(13);
	});

	it('refuses a phrase someone else edits, and holds no gesture afterwards', () => {
		setTimelinePorts({ locks: { heldByOther: () => ({ userId: 'u', displayName: 'Inès', color: '#0f0' }) } });
		gesture({ kind: 'gap-zone', index: 0 }, 150, [], true);
		expect(doc().phrases.length).toBe(1);
		expect(get(notices)[0].message).toBe('Inès édite cette réplique.');
		expect(editGestureOpen()).toBe(false);
	});
});
