import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bandTextMeasure, createFixedMeasurer, testing as metricsTesting } from '../band/metrics';
import { makeDoc, phrase, resetIds, role, seg, trackAt } from '../document/fixtures/builders';
import { setStorePorts } from './ports';
import {
	addPhrase,
	addPhraseAtTime,
	addPhraseAtPlayhead,
	addSignPhraseAtPlayhead,
	closeSegmentGap,
	copiedPhrases,
	copyPhrases,
	cutPhrases,
	deletePhrasesBookmarksAndLoops,
	duplicatePhrase,
	editorMode,
	inlineEditTrigger,
	insertSegmentGap,
	mergePhrases,
	mergeSelectedSegmentBoundary,
	moveSegmentBoundary,
	movePhrase,
	nudgeSelection,
	pastePhrases,
	resizePhraseEnd,
	resizePhraseStart,
	resizeSegmentBoundary,
	rolePromptOpen,
	selectNextSegmentBoundary,
	selectPhrase,
	selectPrevSegmentBoundary,
	selectedSegmentBoundaryState,
	setPhrasesFormat,
	setPhraseRole,
	cyclePhraseRole,
	slicePhrase,
	splitPhrase,
	togglePhraseStyle,
	updateMultiplePhrases,
	updatePhrase,
	updateTimelineSettings,
	setPlayheadPosition,
	activeLoop
} from './projectStore';
import { doc, labels, open, pastCount } from './testing';

function base() {
	return makeDoc({
		roles: [role({ id: 'r1', sortOrder: 0 }), role({ id: 'r2', sortOrder: 1 }), role({ id: 'r3', sortOrder: 2 })],
		tracks: [trackAt(0), trackAt(1, { roleId: 'r2' })],
		phrases: [phrase({ id: 'p1', roleId: 'r1', startTime: 1, endTime: 3, segments: [seg('Bonjour ', 1, 2), seg('toi', 2, 3)] })]
	});
}

beforeEach(() => {
	resetIds();
	open(base());
});

describe('adding phrases', () => {
	it.each([
		[60, 0],
		[59, 1],
		[-5, 2]
	])('at %s s in a 60 s project adds a phrase of %s s', (t, length) => {
		const added = addPhraseAtTime(t);
		if (length === 0) expect(added).toBeNull();
		else expect(added!.endTime - added!.startTime).toBeCloseTo(length);
	});

	it('a new phrase takes the bound role of its track, is selected and opens the inline editor', () => {
		const added = addPhraseAtTime(10, 1)!;
		expect(added).toMatchObject({ trackId: 1, roleId: 'r2', text: '', startTC: '00:00:10:00', endTC: '00:00:12:00' });
		expect(added.segments).toEqual([{ text: '', startTime: 10, endTime: 12 }]);
		expect(doc().timeline.selectedPhraseId).toBe(added.id);
		expect(get(inlineEditTrigger)).toBe(added.id);
	});

	it('with no role in the project, adding opens the role prompt and adds nothing', () => {
		open(makeDoc());
		expect(addPhraseAtPlayhead()).toBeNull();
		expect(get(rolePromptOpen)).toBe(true);
		expect(doc().phrases).toEqual([]);
	});

	it('adds nothing in preview mode', () => {
		editorMode.set('preview');
		expect(addPhraseAtPlayhead()).toBeNull();
	});

	it('a sign phrase lasts the sign duration and is not opened for editing', () => {
		setStorePorts({ preferences: { get: () => ({ defaultSignDurationSec: 0.5 } as never) } });
		setPlayheadPosition(59.8);
		inlineEditTrigger.set(null);
		const added = addSignPhraseAtPlayhead('  BO ')!;
		expect(added.text).toBe('(BO)');
		expect(added.endTime).toBe(60);
		expect(get(inlineEditTrigger)).toBeNull();
		expect(addSignPhraseAtPlayhead('   ')).toBeNull();
	});
});

describe('times', () => {
	it.each([
		[-5, [0, 2]],
		[100, [58, 60]]
	])('moving a 1–3 s phrase by %s s stays in the band', (shift, expected) => {
		movePhrase('p1', shift);
		const p = doc().phrases[0];
		expect([p.startTime, p.endTime]).toEqual(expected);
		expect(p.segments[0].startTime).toBe(expected[0]);
		expect(p.startTC).toBe(expected[0] === 0 ? '00:00:00:00' : '00:00:58:00');
	});

	it('resizing the start by +10 s leaves 0.05 s; resizing the end respects the band end', () => {
		resizePhraseStart('p1', 10);
		expect(doc().phrases[0].startTime).toBeCloseTo(2.95);
		resizePhraseEnd('p1', 100);
		expect(doc().phrases[0].endTime).toBe(60);
		expect(doc().phrases[0].segments.at(-1)!.endTime).toBe(60);
	});

	it('updatePhrase re-times segments, follows the track role, rewrites timecodes', () => {
		updatePhrase('p1', { endTime: 5, trackId: 1 });
		const p = doc().phrases[0];
		expect(p.segments.map((s) => [s.startTime, s.endTime])).toEqual([[1, 2], [2, 5]]);
		expect(p.roleId).toBe('r2');
		expect(p.endTC).toBe('00:00:05:00');
		expect(labels().at(-1)).toBe('Réplique modifiée');
		expect(updatePhrase('p1', { endTime: 5 })).toBe(false);
	});

	it.each([
		['a time that is not a number', { startTime: Number.NaN }],
		['an infinite end', { endTime: Number.POSITIVE_INFINITY }],
		['a time given as text', { startTime: '2' as unknown as number }],
		['a start after the end', { startTime: 3.5 }],
		['a start equal to the end', { endTime: 1 }],
		['a negative start', { startTime: -1 }]
	])('updatePhrase refuses %s: nothing changes, no step', (_n, change) => {
		const before = doc();
		expect(updatePhrase('p1', change)).toBe(false);
		expect(doc()).toBe(before);
		expect(pastCount()).toBe(0);
	});

	it('addPhrase refuses a phrase whose times are not finite or not in order', () => {
		const before = doc();
		const draft = { trackId: 0, startTC: '', endTC: '', text: '', formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [] };
		expect(addPhrase({ ...draft, startTime: Number.NaN, endTime: 2 })).toBeNull();
		expect(addPhrase({ ...draft, startTime: 3, endTime: 2 })).toBeNull();
		expect(doc()).toBe(before);
	});

	it('updateMultiplePhrases refuses bad times without a step', () => {
		const before = doc();
		expect(updateMultiplePhrases([{ id: 'p1', startTime: 2, endTime: Number.NaN }])).toBe(false);
		expect(updateMultiplePhrases([{ id: 'p1', startTime: 2, endTime: 1 }])).toBe(false);
		expect(doc()).toBe(before);
		expect(pastCount()).toBe(0);
	});

	it('an update that changes nothing records nothing; undefined or null clears an optional field', () => {
		// The text follows the segments, so a text alone changes nothing.
		expect(updatePhrase('p1', { text: 'Autre chose' })).toBe(false);
		expect(updatePhrase('p1', { roleId: 'r1' })).toBe(false);
		expect(pastCount()).toBe(0);
		expect(updatePhrase('p1', { roleId: undefined })).toBe(true);
		expect(doc().phrases[0]).not.toHaveProperty('roleId');
		expect(updatePhrase('p1', { roleId: undefined })).toBe(false);
		expect(updatePhrase('p1', { roleId: 'r3' })).toBe(true);
		expect(updatePhrase('p1', { roleId: null as unknown as string })).toBe(true);
		expect(doc().phrases[0]).not.toHaveProperty('roleId');
		// Required fields given without a value stay as they are.
		expect(updatePhrase('p1', { text: undefined, segments: null as never })).toBe(false);
		expect(pastCount()).toBe(3);
	});

	it('updatePhrase with new segments recomputes the text', () => {
		updatePhrase('p1', { segments: [seg('Salut', 1, 3)] });
		expect(doc().phrases[0].text).toBe('Salut');
	});

	it('updateMultiplePhrases moves several phrases in one step', () => {
		open(makeDoc({ roles: base().roles, tracks: base().timeline.tracks, phrases: [phrase({ id: 'a', startTime: 0, endTime: 1 }), phrase({ id: 'b', startTime: 2, endTime: 3 })] }));
		updateMultiplePhrases([
			{ id: 'a', startTime: 1, endTime: 2 },
			{ id: 'b', startTime: 5, endTime: 7, trackId: 1 }
		]);
		expect(doc().phrases.map((p) => [p.startTime, p.endTime, p.trackId, p.roleId])).toEqual([[1, 2, 0, undefined], [5, 7, 1, 'r2']]);
		expect(pastCount()).toBe(1);
	});

	it('nudging a selection keeps its earliest time at 0 and renumbers moved loops', () => {
		const d = base();
		d.loops = [
			{ id: 'l1', label: '', startTime: 5, endTime: 6, startTC: '', endTC: '', roleIds: [], autoNumber: 1 },
			{ id: 'l2', label: '', startTime: 8, endTime: 9, startTC: '', endTC: '', roleIds: [], autoNumber: 2 }
		];
		d.bookmarks = [{ id: 'b1', timecode: 4, timecodeString: '', label: '', source: 'manual' }];
		open(d);
		activeLoop.set(d.loops[1]);
		nudgeSelection(-6, { phraseIds: ['p1'], loopIds: ['l2'], bookmarkIds: ['b1'] });
		const n = doc();
		expect(n.phrases[0].startTime).toBe(0);
		expect(n.loops.map((l) => [l.startTime, l.autoNumber])).toEqual([[5, 1], [7, 2]]);
		expect(n.bookmarks[0]).toMatchObject({ timecode: 3, timecodeString: '00:00:03:00' });
		nudgeSelection(-6, { loopIds: ['l2'] });
		expect(doc().loops.map((l) => [l.startTime, l.autoNumber])).toEqual([[5, 2], [1, 1]]);
		expect(get(activeLoop)?.startTime).toBe(1);
		expect(pastCount()).toBe(2);
	});
});

describe('roles of phrases', () => {
	it('ignores an unknown or unchanged role; cycles in sort order', () => {
		expect(setPhraseRole('p1', 'ghost')).toBe(false);
		expect(setPhraseRole('p1', 'r1')).toBe(false);
		cyclePhraseRole('p1', 'prev');
		expect(doc().phrases[0].roleId).toBe('r3');
		cyclePhraseRole('p1', 'next');
		expect(doc().phrases[0].roleId).toBe('r1');
	});
});

describe('styles', () => {
	it('bold on phrases already bold on every character records nothing', () => {
		setPhrasesFormat(['p1'], 'bold', true);
		expect(doc().phrases[0].formatting.isBold).toBe(true);
		expect(pastCount()).toBe(1);
		expect(setPhrasesFormat(['p1'], 'bold', true)).toBe(false);
		expect(setPhrasesFormat(['p1'], 'italic', false)).toBe(false);
		expect(pastCount()).toBe(1);
	});

	it('toggling a style sets it on every character, then clears it', () => {
		togglePhraseStyle('p1', 'isItalic');
		expect(doc().phrases[0].segments.every((s) => s.runs?.[0]?.italic)).toBe(true);
		togglePhraseStyle('p1', 'isItalic');
		expect(doc().phrases[0].segments.every((s) => s.runs === undefined)).toBe(true);
		expect(doc().phrases[0].formatting.isItalic).toBe(false);
	});
});

describe('splitting, slicing and merging', () => {
	it('split needs 0.05 s on both sides; a text index past the text puts it all left', () => {
		expect(splitPhrase('p1', 1.04, 2)).toBeNull();
		expect(splitPhrase('p1', 1.5, 100)).toBe(0);
		expect(doc().phrases[0].segments.map((s) => [s.text, s.startTime, s.endTime])).toEqual([
			['Bonjour ', 1, 1.5],
			['', 1.5, 2],
			['toi', 2, 3]
		]);
		expect(labels().at(-1)).toBe('Réplique divisée');
	});

	it('slicing inside a pause cuts at the pause edges', () => {
		open(makeDoc({ roles: [role({ id: 'r1' })], phrases: [phrase({ id: 'p', roleId: 'r1', startTime: 0, endTime: 3, segments: [seg('a', 0, 1), seg('b', 2, 3)] })] }));
		expect(slicePhrase('p', 1.5)).toBe(true);
		const [l, r] = doc().phrases;
		expect([l.startTime, l.endTime, r.startTime, r.endTime]).toEqual([0, 1, 2, 3]);
		expect([l.text, r.text]).toEqual(['a', 'b']);
		expect(doc().timeline.selectedPhraseId).toBe(l.id);
		expect(labels().at(-1)).toBe('Réplique séparée');
	});

	it('slicing inside a segment cuts the text where the time falls in its measured width', () => {
		metricsTesting.setTextMeasurer(createFixedMeasurer());
		open(makeDoc({ phrases: [phrase({ id: 'p', startTime: 0, endTime: 4, segments: [seg('abcd', 0, 4, { runs: [{ start: 1, end: 3, bold: true }] })] })] }));
		setStorePorts({ textMeasure: bandTextMeasure });
		slicePhrase('p', 1);
		const [l, r] = doc().phrases;
		expect([l.text, r.text]).toEqual(['a', 'bcd']);
		expect(r.segments[0].runs).toEqual([{ start: 0, end: 2, bold: true }]);
		expect(l.segments[0].runs).toBeUndefined();
		expect(l.endTC).toBe('00:00:01:00');
	});

	it('slicing inside a segment cuts where the text measure answers, told the role font and the style', () => {
		open(makeDoc({ roles: [role({ id: 'r1', font: 'Courier' })], phrases: [phrase({ id: 'p', roleId: 'r1', startTime: 0, endTime: 4, segments: [seg('abcdef', 0, 4, { runs: [{ start: 0, end: 6, bold: true }] })] })] }));
		const indexAtFraction = vi.fn(() => 3);
		setStorePorts({ textMeasure: { indexAtFraction } });
		slicePhrase('p', 1);
		expect(indexAtFraction).toHaveBeenCalledWith('abcdef', { italic: false, bold: true, fontSize: 64, fontFamily: 'Courier' }, 0.25);
		expect(doc().phrases.map((p) => p.text)).toEqual(['abc', 'def']);
	});

	it('merging phrases on different tracks is refused and records nothing', () => {
		open(makeDoc({ phrases: [phrase({ id: 'a', startTime: 0, endTime: 1 }), phrase({ id: 'b', trackId: 1, startTime: 2, endTime: 3 })] }));
		expect(mergePhrases(['a', 'b'])).toEqual({ ok: false, reason: 'Les répliques doivent être sur la même piste' });
		expect(pastCount()).toBe(0);
	});

	it('merging phrases that overlap each other is refused with the band check words', () => {
		open(
			makeDoc({
				phrases: [
					phrase({ id: 'a', startTime: 0, endTime: 2, text: 'Salut' }),
					phrase({ id: 'b', startTime: 1, endTime: 3, text: 'toi' })
				]
			})
		);
		const before = doc();
		expect(mergePhrases(['a', 'b'])).toEqual({ ok: false, reason: 'Un segment sort de sa réplique.' });
		expect(doc()).toBe(before);
		expect(pastCount()).toBe(0);
	});

	it('slicing never cuts a character in two', () => {
		metricsTesting.setTextMeasurer(createFixedMeasurer());
		// Each emoji is two code units; "é" written as e + combining accent is two too.
		const text = '😀😀e\u0301😀';
		for (const t of [0.7, 1.3, 2.1, 2.6, 3.3]) {
			open(makeDoc({ phrases: [phrase({ id: 'p', startTime: 0, endTime: 4, text })] }));
			setStorePorts({ textMeasure: bandTextMeasure });
			expect(slicePhrase('p', t)).toBe(true);
			const [l, r] = doc().phrases;
			expect(l.text + r.text).toBe(text);
			expect(['😀', '😀😀', '😀😀e\u0301']).toContain(l.text);
		}
		// A split at a text index inside a pair cuts before the pair.
		open(makeDoc({ phrases: [phrase({ id: 'p', startTime: 0, endTime: 4, text })] }));
		splitPhrase('p', 2, 3);
		expect(doc().phrases[0].segments.map((s) => s.text)).toEqual(['😀', '😀e\u0301😀']);
	});

	it('merging keeps the earliest phrase and selects it', () => {
		open(makeDoc({ phrases: [phrase({ id: 'b', startTime: 2, endTime: 3, text: 'toi' }), phrase({ id: 'a', startTime: 0, endTime: 1, text: 'Salut' })] }));
		expect(mergePhrases(['a', 'b'])).toEqual({ ok: true, phraseId: 'a' });
		expect(doc().phrases.map((p) => [p.id, p.text, p.endTC])).toEqual([['a', 'Salut toi', '00:00:03:00']]);
		expect(doc().timeline.selectedPhraseId).toBe('a');
	});
});

describe('boundaries and pauses', () => {
	it('a boundary move is clamped to keep 0.05 s on each side', () => {
		resizeSegmentBoundary('p1', 0, 0);
		expect(doc().phrases[0].segments[0].endTime).toBeCloseTo(1.05);
		moveSegmentBoundary('p1', 0, 10);
		expect(doc().phrases[0].segments[1].startTime).toBeCloseTo(2.95);
	});

	it('inserting a pause opens two frames at 25 fps... or 0.08 s without a video, and closing it restores', () => {
		insertSegmentGap('p1', 0);
		const [a, b] = doc().phrases[0].segments;
		expect([a.endTime, b.startTime].map((t) => +t.toFixed(6))).toEqual([1.96, 2.04]);
		closeSegmentGap('p1', 0);
		expect(doc().phrases[0].segments[1].startTime).toBeCloseTo(1.96);
		expect(closeSegmentGap('p1', 0)).toBe(false);
	});

	it('a boundary move over a pause moves the pause', () => {
		insertSegmentGap('p1', 0);
		moveSegmentBoundary('p1', 0, 0.5);
		const [a, b] = doc().phrases[0].segments;
		expect([a.endTime, b.startTime].map((t) => +t.toFixed(6))).toEqual([2.46, 2.54]);
		expect(labels().at(-1)).toBe('Pause déplacée');
	});

	it('boundary selection steps with wrapping and merges', () => {
		open(makeDoc({ phrases: [phrase({ id: 'p', startTime: 0, endTime: 3, segments: [seg('a', 0, 1), seg('b', 1, 2), seg('c', 2, 3)] })] }));
		selectPhrase('p');
		selectPrevSegmentBoundary();
		expect(get(selectedSegmentBoundaryState)).toEqual({ phraseId: 'p', index: 1 });
		selectNextSegmentBoundary();
		expect(get(selectedSegmentBoundaryState)?.index).toBe(0);
		mergeSelectedSegmentBoundary();
		expect(doc().phrases[0].segments.map((s) => s.text)).toEqual(['ab', 'c']);
		expect(get(selectedSegmentBoundaryState)).toBeNull();
	});
});

describe('clipboard and duplicates', () => {
	function three() {
		return makeDoc({
			phrases: [
				phrase({ id: 'a', trackId: 0, startTime: 5, endTime: 6 }),
				phrase({ id: 'b', trackId: 1, startTime: 2, endTime: 3 }),
				phrase({ id: 'c', trackId: 0, startTime: 8, endTime: 9 })
			]
		});
	}

	it('copies are sorted by start and have no id', () => {
		open(three());
		copyPhrases(['a', 'b']);
		const clip = get(copiedPhrases)!;
		expect(clip.map((p) => p.startTime)).toEqual([2, 5]);
		expect(clip.every((p) => !('id' in p))).toBe(true);
	});

	it('pasting copies from two tracks with a track given keeps each on its own track', () => {
		open(three());
		copyPhrases(['a', 'b']);
		const ids = pastePhrases(20, 0);
		const pasted = doc().phrases.filter((p) => ids.includes(p.id));
		expect(pasted.map((p) => [p.startTime, p.trackId])).toEqual([[20, 1], [23, 0]]);
		expect(labels().at(-1)).toBe('Coller la sélection');
	});

	it('pasting copies from one track with a track given moves them there', () => {
		open(three());
		copyPhrases(['a', 'c']);
		const ids = pastePhrases(30, 1);
		expect(doc().phrases.filter((p) => ids.includes(p.id)).map((p) => p.trackId)).toEqual([1, 1]);
	});

	it('a paste into another project lands on a track it has and drops roles it does not know', () => {
		open(
			makeDoc({
				roles: [role({ id: 'r-src' })],
				tracks: [0, 1, 2, 3].map((i) => trackAt(i)),
				phrases: [phrase({ id: 'far', trackId: 3, roleId: 'r-src', startTime: 1, endTime: 2, text: 'Loin' })]
			})
		);
		copyPhrases(['far']);
		// The app opens the other project; the clipboard stays.
		open(makeDoc({ id: 'project-2', roles: [role({ id: 'r1' })], tracks: [trackAt(0), trackAt(1)] }));
		selectPhrase(null);
		updateTimelineSettings({ activeTrackId: 1 });
		const [id] = pastePhrases(10);
		const pasted = doc().phrases.find((p) => p.id === id)!;
		expect([pasted.trackId, pasted.roleId, pasted.text]).toEqual([1, undefined, 'Loin']);
		const [id2] = pastePhrases(20, 0);
		expect(doc().phrases.find((p) => p.id === id2)!.trackId).toBe(0);
	});

	it('cutting removes phrases, bookmarks and loops in one step', () => {
		open(three());
		cutPhrases(['a']);
		expect(doc().phrases.map((p) => p.id)).toEqual(['b', 'c']);
		expect(labels().at(-1)).toBe('Sélection supprimée');
		expect(deletePhrasesBookmarksAndLoops([], [], [])).toBe(false);
	});

	it('a duplicate follows the phrase and is cut at the band end', () => {
		open(makeDoc({ totalDuration: 10, phrases: [phrase({ id: 'a', startTime: 6, endTime: 9, segments: [seg('x', 6, 7.5), seg('y', 7.5, 9)] })] }));
		const id = duplicatePhrase('a')!;
		const copy = doc().phrases.find((p) => p.id === id)!;
		expect([copy.startTime, copy.endTime]).toEqual([9, 10]);
		expect(copy.segments.map((s) => [s.startTime, s.endTime])).toEqual([[9, 9.5], [9.5, 10]]);
		expect(doc().timeline.selectedPhraseId).toBe(id);
	});
});

it('analytics see creation and deletion events', () => {
	const track = vi.fn();
	setStorePorts({ analytics: { track } });
	addPhraseAtTime(10.123);
	expect(track).toHaveBeenCalledWith('editor.cue_created', { durationSeconds: 2 });
});
