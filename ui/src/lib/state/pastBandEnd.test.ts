// Phrases past the band's end (older files, imports made before the band grew to hold them):
// every edit keeps 0 ≤ start < end ≤ totalDuration for each phrase it touches, moves never go
// the other way than asked, and what brings content past the end grows the band.
import { beforeEach, describe, expect, it } from 'vitest';
import { createFixedMeasurer, testing as metricsTesting } from '../band/metrics';
import { makeDoc, phrase, resetIds, role, seg, trackAt } from '../document/fixtures/builders';
import type { Phrase, ProjectDocument } from '../document/types';
import { importSubtitleCues } from '../imports/subtitleImport';
import {
	copyPhrases,
	duplicatePhrase,
	mergePhrases,
	movePhrase,
	nudgeSelection,
	pastePhrase,
	pastePhrases,
	PAST_BAND_END,
	resizePhraseEnd,
	resizePhraseStart,
	slicePhrase,
	undo,
	updateTimelineSettings
} from './projectStore';
import { doc, open } from './testing';

const TOTAL = 60;

function base(): ProjectDocument {
	return makeDoc({
		totalDuration: TOTAL,
		roles: [role({ id: 'r' })],
		tracks: [trackAt(0), trackAt(1)],
		phrases: [
			phrase({ id: 'a', roleId: 'r', startTime: 10, endTime: 12, segments: [seg('Bon', 10, 11), seg('jour', 11, 12)] }),
			phrase({ id: 'b', roleId: 'r', startTime: 12.5, endTime: 14 }),
			phrase({ id: 'c', roleId: 'r', trackId: 1, startTime: 55, endTime: 57 }),
			phrase({ id: 'edge', roleId: 'r', trackId: 1, startTime: 58, endTime: 62, segments: [seg('Au ', 58, 60), seg('bord', 60, 62)] }),
			phrase({ id: 'far', roleId: 'r', startTime: 90, endTime: 92 })
		]
	});
}

beforeEach(() => {
	resetIds();
	metricsTesting.setTextMeasurer(createFixedMeasurer(0.5));
	open(base());
});

const byId = (d: ProjectDocument, id: string) => d.phrases.find((p) => p.id === id)!;
const span = (id: string) => [byId(doc(), id).startTime, byId(doc(), id).endTime];

/** Phrases of `after` that are new or changed against `before`. */
function touched(before: ProjectDocument, after: ProjectDocument): Phrase[] {
	const old = new Map(before.phrases.map((p) => [p.id, JSON.stringify(p)]));
	return after.phrases.filter((p) => old.get(p.id) !== JSON.stringify(p));
}

function onBand(p: Phrase, total: number): boolean {
	const segsInside = p.segments.every((s) => s.startTime >= p.startTime - 1e-7 && s.endTime <= p.endTime + 1e-7 && s.endTime >= s.startTime);
	return p.startTime >= 0 && p.endTime > p.startTime && p.endTime <= total + 1e-9 && segsInside;
}

describe('edits with phrases past the band end', () => {
	it.each<[string, () => unknown, (() => void) | null]>([
		['a move on past the end does nothing', () => movePhrase('far', 0.04), null],
		['a move back lands the phrase at the end', () => movePhrase('far', -1), () => expect(span('far')).toEqual([58, 60])],
		['a move past the end stops at it', () => movePhrase('a', 100), () => expect(span('a')).toEqual([58, 60])],
		['a one-frame nudge of a selection holding a far phrase does nothing', () => nudgeSelection(0.04, { phraseIds: ['a', 'far'] }), null],
		['a nudge back of a selection wider than the band does nothing', () => nudgeSelection(-0.04, { phraseIds: ['a', 'far'] }), null],
		['a nudge of phrases on the band moves them', () => nudgeSelection(0.04, { phraseIds: ['a', 'b'] }), () => expect(span('b')[0]).toBeCloseTo(12.54, 9)],
		['shortening the end of a phrase wholly past the end does nothing', () => resizePhraseEnd('far', -0.04), null],
		['shortening the end of a phrase across the end brings it to the end', () => resizePhraseEnd('edge', -0.04), () => expect(span('edge')).toEqual([58, 60])],
		['lengthening the end of a phrase across the end does nothing', () => resizePhraseEnd('edge', 0.04), null],
		['moving the start of a phrase across the end does nothing', () => resizePhraseStart('edge', -1), null],
		['moving the start of a far phrase does nothing', () => resizePhraseStart('far', 0.5), null],
		['slicing a phrase across the end does nothing', () => slicePhrase('edge', 59), null],
		['slicing a phrase on the band gives two on it', () => slicePhrase('a', 11.5), () => expect(doc().phrases).toHaveLength(6)],
		['merging with a phrase across the end is refused with its reason', () => expect(mergePhrases(['c', 'edge'])).toEqual({ ok: false, reason: PAST_BAND_END }), null],
		['duplicating a phrase across the end does nothing', () => duplicatePhrase('edge'), null],
		['duplicating a phrase near the end fits the copy', () => duplicatePhrase('c'), () => expect(doc().phrases.at(-1)!.endTime).toBe(59)],
		['pasting two phrases near the end grows the band to hold them', () => (copyPhrases(['a', 'b']), pastePhrases(59, 0)), () => expect(doc().timeline.totalDuration).toBe(63)],
		['pasting one phrase before 0 lands it at 0', () => (copyPhrases(['a']), pastePhrase(-5)), () => expect(doc().phrases.at(-1)!.startTime).toBe(0)]
	])('%s', (_name, run, check) => {
		const before = doc();
		run();
		const after = doc();
		const moved = touched(before, after);
		for (const p of moved) expect(onBand(p, after.timeline.totalDuration), `${p.id} ${p.startTime}–${p.endTime}`).toBe(true);
		if (check) {
			expect(moved.length).toBeGreaterThan(0);
			check();
		} else expect(after).toBe(before);
	});

	it('one undo takes a paste and the band it grew back', () => {
		copyPhrases(['a', 'b']);
		pastePhrases(59, 0);
		undo();
		expect(doc().timeline.totalDuration).toBe(TOTAL);
		expect(doc().phrases).toHaveLength(5);
	});
});

describe('what brings content past the end', () => {
	it('a subtitle file longer than the band grows it to its last cue, in the import step', () => {
		open(makeDoc({ totalDuration: TOTAL, roles: [role({ id: 'r' })] }));
		const cues = Array.from({ length: 90 }, (_, i) => ({ startTime: i * 60 + 1, endTime: i * 60 + 3, text: `Réplique ${i}` }));
		importSubtitleCues(cues, { roleId: 'r', trackId: 0 });
		expect(doc().phrases).toHaveLength(90);
		expect(doc().timeline.totalDuration).toBe(89 * 60 + 3);
		undo();
		expect(doc().timeline.totalDuration).toBe(TOTAL);
	});

	it('a video shorter than the text leaves the band as long as the text', () => {
		updateTimelineSettings({ totalDuration: 30 });
		expect(doc().timeline.totalDuration).toBe(92);
		updateTimelineSettings({ totalDuration: 120 });
		expect(doc().timeline.totalDuration).toBe(120);
	});
});
