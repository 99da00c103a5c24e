import { describe, expect, it } from 'vitest';
import { phrase, seg } from '../../document/fixtures/builders';
import type { Phrase } from '../../document/types';
import { durationSeconds, formatSpeed, readingSpeed, speedWarns } from './figures';
import { applyCorrection, applyWholeStyle, phraseRuns, type TextRun } from './textRuns';
import { buildPhraseChange } from './writeEdit';

const times = (p: Phrase) => ({ startTime: p.startTime, endTime: p.endTime, startTC: p.startTC, endTC: p.endTC });
const B = { bold: true } as const;
const shape = (p: Phrase, runs: TextRun[]) =>
	buildPhraseChange(p, runs, times(p)).segments.map((s) => [s.text, s.startTime, s.endTime, (s.runs ?? []).map((r) => [r.start, r.end, !!r.bold])]);

const styled = phrase({
	startTime: 10,
	endTime: 13,
	segments: [seg('Je pars ', 10, 11), seg('demain', 11, 12, { runs: [{ start: 0, end: 6, bold: true }] }), seg(' matin', 12, 13)]
});
const plain3 = phrase({ startTime: 0, endTime: 3, segments: [seg('un ', 0, 1), seg('deux ', 1, 2), seg('trois', 2, 3)] });
const single = phrase({ startTime: 0, endTime: 2, text: 'il fait beau' });
const two = phrase({ startTime: 0, endTime: 4, segments: [seg('aaaa', 0, 2), seg('bbbb', 2, 4)] });

describe('the change written for an edited phrase', () => {
	it.each([
		{
			name: 'one word edited in three styled segments keeps the three segments and their times',
			p: styled,
			runs: [{ text: 'Tu pars ' }, { text: 'demain', ...B }, { text: ' matin' }],
			want: [
				['Tu pars ', 10, 11, []],
				['demain', 11, 12, [[0, 6, true]]],
				[' matin', 12, 13, []]
			]
		},
		{
			name: 'three unformatted segments edited as one run become one segment spanning the phrase',
			p: plain3,
			runs: [{ text: 'un deux quatre' }],
			want: [['un deux quatre', 0, 3, []]]
		},
		{
			name: 'an unchanged text (style change only) keeps the segments',
			p: plain3,
			runs: [{ text: 'un ' }, { text: 'deux', ...B }, { text: ' trois' }],
			want: [
				['un ', 0, 1, []],
				['deux ', 1, 2, [[0, 4, true]]],
				['trois', 2, 3, []]
			]
		},
		{
			name: 'a bold word in a single segment keeps the segment, now with three runs',
			p: single,
			runs: [{ text: 'il ' }, { text: 'fait', ...B }, { text: ' beau' }],
			want: [['il fait beau', 0, 2, [[3, 7, true]]]]
		},
		{
			name: 'three runs over two segments share the time by characters, the last ending at the end',
			p: two,
			runs: [{ text: 'aaaa' }, { text: 'cccccc', ...B }, { text: 'bbbbbb' }],
			want: [
				['aaaa', 0, 1, []],
				['cccccc', 1, 2.5, [[0, 6, true]]],
				['bbbbbb', 2.5, 4, []]
			]
		}
	])('$name', ({ p, runs, want }) => {
		expect(shape(p, runs)).toEqual(want);
	});

	it('sums the formatting flags of all segments', () => {
		expect(buildPhraseChange(single, [{ text: 'il ' }, { text: 'fait', ...B }], times(single)).formatting).toMatchObject({ isBold: true, isItalic: false, hasUnderline: false });
	});

	it('reads a phrase segment after segment', () => {
		expect(phraseRuns(styled)).toEqual([{ text: 'Je pars ' }, { text: 'demain', bold: true }, { text: ' matin' }]);
	});
});

describe('styles and corrections on runs', () => {
	it.each([
		{ name: 'all bold: bold is removed everywhere', runs: [{ text: 'a', ...B }, { text: 'b', bold: true, italic: true }], want: [{ text: 'a' }, { text: 'b', italic: true }] },
		{ name: 'partly bold: bold is set everywhere', runs: [{ text: 'a', ...B }, { text: 'b' }], want: [{ text: 'a', bold: true }, { text: 'b', bold: true }] }
	] as Array<{ name: string; runs: TextRun[]; want: TextRun[] }>)('$name', ({ runs, want }) => {
		expect(applyWholeStyle(runs, 'bold')).toEqual(want);
	});

	it.each([
		{ name: 'across two runs, into the first', c: { start: 2, end: 6, word: 'llo ', replacement: 'LLO' }, want: [{ text: 'heLLO' }, { text: 'world', bold: true }] },
		{ name: 'a run left empty is dropped', c: { start: 6, end: 11, word: 'world', replacement: '' }, want: [{ text: 'hello ' }] },
		{ name: 'the text no longer holds the word', c: { start: 0, end: 5, word: 'salut', replacement: 'x' }, want: null }
	])('correction: $name', ({ c, want }) => {
		expect(applyCorrection([{ text: 'hello ' }, { text: 'world', bold: true }], c)).toEqual(want);
	});
});

describe('new times in the inspector', () => {
	it.each([
		{ name: 'a start one second later moves the segments inside the phrase', p: plain3, t: { startTime: 1, endTime: 3 } },
		{ name: 'both ends later by the same amount move every segment by it', p: styled, t: { startTime: 11, endTime: 14 } },
		{ name: 'an end earlier squeezes the last segments', p: two, t: { startTime: 0, endTime: 3 } }
	])('$name', ({ p, t }) => {
		const runs = phraseRuns(p);
		const change = buildPhraseChange(p, runs, { ...t, startTC: p.startTC, endTC: p.endTC });
		const segs = change.segments;
		expect(segs.map((s) => s.text).join('')).toBe(p.text);
		expect(segs[0].startTime).toBeCloseTo(t.startTime, 9);
		expect(segs[segs.length - 1].endTime).toBeCloseTo(t.endTime, 9);
		for (const s of segs) expect(s.startTime >= t.startTime - 1e-9 && s.endTime <= t.endTime + 1e-9).toBe(true);
	});
});

describe('duration and reading speed', () => {
	it.each([
		{ chars: 10, start: 5, end: 5, speed: '0,0 c/s', warn: false },
		{ chars: 17, start: 1, end: 2, speed: '17,0 c/s', warn: true },
		{ chars: 16, start: 1, end: 2, speed: '16,0 c/s', warn: false },
		{ chars: 5, start: 3, end: 1, speed: '0,0 c/s', warn: false }
	])('$chars characters from $start to $end s', ({ chars, start, end, speed, warn }) => {
		const v = readingSpeed(chars, durationSeconds(start, end));
		expect([formatSpeed(v), speedWarns(v)]).toEqual([speed, warn]);
	});
});
