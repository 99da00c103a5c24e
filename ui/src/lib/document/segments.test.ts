import { beforeEach, describe, expect, it } from 'vitest';
import { phrase, resetIds, seg } from './fixtures/builders';
import {
	applyStyle,
	closePause,
	defaultPauseWidth,
	edgeExposure,
	formattingSummary,
	isFullyStyled,
	mergeAdjacentSegments,
	mergeCheck,
	mergePhrases,
	movePause,
	movePauseEdge,
	openPause,
	pauseAfter,
	pauseAtTime,
	retimeSegments
} from './segments';
import type { Segment } from './types';

const times = (segs: Segment[]) => segs.map((s) => [+s.startTime.toFixed(6), +s.endTime.toFixed(6)]);

beforeEach(() => resetIds());

describe('merge check', () => {
	const a = phrase({ id: 'a', trackId: 0, roleId: 'r1', startTime: 0, endTime: 1 });
	const b = phrase({ id: 'b', trackId: 0, roleId: 'r1', startTime: 3, endTime: 4 });
	const otherTrack = phrase({ id: 'c', trackId: 1, roleId: 'r1', startTime: 5, endTime: 6 });
	const otherRole = phrase({ id: 'd', trackId: 0, roleId: 'r2', startTime: 5, endTime: 6 });
	const between = phrase({ id: 'e', trackId: 0, roleId: 'r2', startTime: 1.5, endTime: 2 });
	const elsewhere = phrase({ id: 'f', trackId: 1, roleId: 'r2', startTime: 1.5, endTime: 2 });

	it.each([
		['one phrase', [a], [a, b], 'Sélectionnez au moins deux répliques à fusionner'],
		['different tracks', [a, otherTrack], [a, otherTrack], 'Les répliques doivent être sur la même piste'],
		['different roles', [a, otherRole], [a, otherRole], 'Les répliques doivent avoir le même rôle'],
		['another phrase between them on the track', [a, b], [a, b, between], 'Une autre réplique se trouve entre les répliques sélectionnées']
	])('refuses %s', (_n, selected, all, reason) => {
		expect(mergeCheck(selected, all)).toEqual({ ok: false, reason });
	});

	it('accepts when the phrase between lies on another track', () => {
		expect(mergeCheck([a, b], [a, b, elsewhere])).toEqual({ ok: true });
	});
});

describe('merging phrases', () => {
	const bonjour = () => phrase({ id: 'a', startTime: 0, endTime: 1, text: 'Bonjour' });

	it.each([
		['a gap under 0.05 s appends a space', 1.02, ['Bonjour ', 'toi'], 'Bonjour toi'],
		['a longer gap inserts a space segment over it', 1.5, ['Bonjour', ' ', 'toi'], 'Bonjour toi']
	])('%s', (_n, start, texts, text) => {
		const toi = phrase({ id: 'b', startTime: start, endTime: 2, text: 'toi' });
		const merged = mergePhrases([toi, bonjour()]);
		expect(merged.id).toBe('a');
		expect(merged.segments.map((s) => s.text)).toEqual(texts);
		expect(merged.text).toBe(text);
		expect(merged.endTime).toBe(2);
	});

	it('the space segment spans exactly the gap', () => {
		const merged = mergePhrases([bonjour(), phrase({ id: 'b', startTime: 1.5, endTime: 2, text: 'toi' })]);
		expect(times(merged.segments)).toEqual([[0, 1], [1, 1.5], [1.5, 2]]);
	});

	it('adds nothing when the first text already ends with a space', () => {
		const first = phrase({ id: 'a', startTime: 0, endTime: 1, text: 'Bonjour ' });
		const merged = mergePhrases([first, phrase({ id: 'b', startTime: 1.5, endTime: 2, text: 'toi' })]);
		expect(merged.segments.map((s) => s.text)).toEqual(['Bonjour ', 'toi']);
	});

	it('turns old whole-segment flags into runs', () => {
		const first = phrase({ id: 'a', startTime: 0, endTime: 1, segments: [seg('Oui', 0, 1, { bold: true })] });
		const merged = mergePhrases([first, phrase({ id: 'b', startTime: 1, endTime: 2, text: 'non' })]);
		expect(merged.segments[0]).toEqual({ text: 'Oui ', startTime: 0, endTime: 1, runs: [{ start: 0, end: 3, bold: true }] });
	});
});

describe('pauses', () => {
	const twoWithPause = [seg('a', 0, 1), seg('b', 1.5, 2)];
	const touching = [seg('a', 0, 1), seg('b', 1, 2)];

	it('finds a pause only where the gap exceeds 1e-6 s', () => {
		expect(pauseAfter(twoWithPause, 0)).toEqual({ start: 1, end: 1.5, width: 0.5 });
		expect(pauseAfter([seg('a', 0, 1), seg('b', 1 + 5e-7, 2)], 0)).toBeNull();
		expect(pauseAfter(twoWithPause, 1)).toBeNull();
	});

	it.each([
		[1.2, 0],
		[1, 0],
		[0.5, null],
		[1.75, null]
	])('pause at time %s → %s', (t, expected) => {
		expect(pauseAtTime(twoWithPause, t)).toBe(expected);
	});

	it.each<[string, 'left' | 'right', number, [number, number][] | null]>([
		['left edge clamps to keep 0.05 s', 'left', 0.01, [[0, 0.05], [1.5, 2]]],
		['left edge cannot pass the next start', 'left', 1.9, [[0, 1.5], [1.5, 2]]],
		['right edge moves the next start', 'right', 1.2, [[0, 1], [1.2, 2]]],
		['moving an edge to where it is changes nothing', 'left', 1, null]
	])('move pause edge: %s', (_n, side, t, expected) => {
		const out = movePauseEdge(twoWithPause, 0, side, t);
		expect(out === null ? null : times(out)).toEqual(expected);
	});

	it('moving a pause keeps its width within the segments', () => {
		expect(times(movePause(twoWithPause, 0, 0.2)!)).toEqual([[0, 1.2], [1.7, 2]]);
		expect(times(movePause(twoWithPause, 0, 5)!)).toEqual([[0, 1.45], [1.95, 2]]);
		expect(movePause(touching, 0, 0.1)).toBeNull();
	});

	it('opening a pause takes room where there is some', () => {
		const segs = [seg('a', 0, 1), seg('b', 1, 1.06)];
		expect(times(openPause(segs, 0, 0.08)!)).toEqual([[0, 0.93], [1.01, 1.06]]);
		expect(times(openPause(touching, 0, 0.08)!)).toEqual([[0, 0.96], [1.04, 2]]);
		expect(openPause(twoWithPause, 0, 0.08)).toBeNull();
	});

	it('closing a pause grows the right segment; nothing where there is none', () => {
		expect(times(closePause(twoWithPause, 0)!)).toEqual([[0, 1], [1, 2]]);
		expect(closePause(touching, 0)).toBeNull();
	});

	it('edge exposure follows pauses and ends', () => {
		const segs = [seg('a', 0, 1), seg('b', 1, 2), seg('c', 2.5, 3)];
		expect([0, 1, 2].map((i) => edgeExposure(segs, i))).toEqual([
			{ trimStart: true, trimEnd: false },
			{ trimStart: false, trimEnd: true },
			{ trimStart: true, trimEnd: true }
		]);
	});

	it('default pause width is two frames, 0.08 s without a frame rate', () => {
		expect(defaultPauseWidth(25)).toBeCloseTo(0.08);
		expect(defaultPauseWidth(50)).toBeCloseTo(0.04);
		expect(defaultPauseWidth(0)).toBe(0.08);
		expect(defaultPauseWidth(undefined)).toBe(0.08);
	});

	it('merging two segments joins texts and runs and drops the pause', () => {
		const segs = [seg('ab', 0, 1, { runs: [{ start: 1, end: 2, bold: true }] }), seg('cd', 1.5, 2, { bold: true })];
		expect(mergeAdjacentSegments(segs, 0)).toEqual([
			{ text: 'abcd', startTime: 0, endTime: 2, runs: [{ start: 1, end: 4, bold: true }] }
		]);
	});
});

describe('re-timing segments', () => {
	const three = [seg('a', 0, 1), seg('b', 1, 2), seg('c', 2, 3)];

	it.each<[string, Segment[], [number, number, number, number], [number, number][]]>([
		['a shrink moves only the segments near the end', three, [0, 3, 0, 2.5], [[0, 1], [1, 2], [2, 2.5]]],
		['too short for 0.05 s each: proportional', three, [0, 3, 0, 0.1], [[0, 0.033333], [0.033333, 0.066667], [0.066667, 0.1]]],
		['same length: shifted', three, [0, 3, 2, 5], [[2, 3], [3, 4], [4, 5]]],
		['a zero old length clamps', [seg('a', 1, 1)], [1, 1, 2, 3], [[2, 2]]],
		['the backward pass keeps the last 0.05 s', [seg('a', 0, 5), seg('b', 5, 10)], [0, 10, 0, 4], [[0, 3.95], [3.95, 4]]],
		['growing at the start only moves the first segment', three, [0, 3, -1, 3], [[-1, 1], [1, 2], [2, 3]]]
	])('%s', (_n, segs, [s0, e0, s1, e1], expected) => {
		expect(times(retimeSegments(segs, s0, e0, s1, e1))).toEqual(expected);
	});

	it('returns the same array when nothing moves', () => {
		expect(retimeSegments(three, 0, 3, 0, 3)).toBe(three);
	});
});

describe('styles', () => {
	it('apply style sets every character and drops the old flags', () => {
		const out = applyStyle([seg('ab', 0, 1, { italic: true }), seg('', 1, 2)], 'bold', true);
		expect(out).toEqual([
			{ text: 'ab', startTime: 0, endTime: 1, runs: [{ start: 0, end: 2, bold: true, italic: true }] },
			{ text: '', startTime: 1, endTime: 2 }
		]);
	});

	it('formatting summary reads the runs and keeps other keys', () => {
		const segs = [seg('ab', 0, 1, { runs: [{ start: 0, end: 1, underline: true }] })];
		expect(formattingSummary(segs, { isBold: true, isItalic: true, hasUnderline: false, extra: 1 })).toEqual({
			isBold: false,
			isItalic: false,
			hasUnderline: true,
			extra: 1
		});
	});

	it.each([
		['every character bold', [seg('ab', 0, 1, { runs: [{ start: 0, end: 2, bold: true }] })], true],
		['bold split over touching runs', [seg('abc', 0, 1, { runs: [{ start: 0, end: 1, bold: true }, { start: 1, end: 3, bold: true, italic: true }] })], true],
		['one plain character', [seg('abc', 0, 1, { runs: [{ start: 0, end: 2, bold: true }] })], false],
		['empty segments only', [seg('', 0, 1)], false],
		['empty segments are ignored', [seg('', 0, 1), seg('x', 1, 2, { bold: true })], true]
	])('fully bold: %s', (_n, segments, expected) => {
		expect(isFullyStyled({ segments }, 'bold')).toBe(expected);
	});
});
