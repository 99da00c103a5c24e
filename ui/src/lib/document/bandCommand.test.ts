import { beforeEach, describe, expect, it } from 'vitest';
import { applyBandCommand, type BandCommand } from './bandCommand';
import { checkDocument } from './checks';
import { phraseFingerprint } from './fingerprint';
import { makeDoc, phrase, resetIds, role, withAdaptation } from './fixtures/builders';
import type { ProjectDocument } from './types';

const V = { kind: 'adaptation' as const, versionId: 'v-en' };

function sample(): ProjectDocument {
	return withAdaptation(
		makeDoc({
			roles: [role({ id: 'r1' })],
			phrases: [
				phrase({ id: 'p1', roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour' }),
				phrase({ id: 'p2', roleId: 'r1', startTime: 4, endTime: 6, text: 'Salut' })
			]
		})
	);
}

/** The source phrase p1 with a new text: every cue linking it now needs a review. */
function editSource(doc: ProjectDocument, id: string, text: string): ProjectDocument {
	const p = doc.phrases.find((x) => x.id === id)!;
	const edited = { ...p, text, segments: [{ ...p.segments[0], text }] };
	return applyBandCommand(doc, { kind: 'source' }, { kind: 'replace-cues', upserts: [edited], deleteIds: [] });
}

function apply(doc: ProjectDocument, command: BandCommand): ProjectDocument {
	const next = applyBandCommand(doc, V, command);
	checkDocument(next);
	return next;
}

const version = (doc: ProjectDocument) => doc.adaptation!.versions[0];

beforeEach(() => resetIds());

describe('validation and review', () => {
	it('validates a written cue whose sources are unchanged; refuses an empty or outdated one', () => {
		let doc = sample();
		doc = apply(doc, { kind: 'validate', ids: ['v-en-p1'], value: true });
		expect(version(doc).cues['v-en-p1'].validated).toBe(true);

		const emptied = { ...version(doc).phrases[1], text: ' ', segments: [{ ...version(doc).phrases[1].segments[0], text: ' ' }] };
		doc = apply(doc, { kind: 'replace-cues', upserts: [emptied], deleteIds: [] });
		const changed = editSource(doc, 'p1', 'Bonsoir');
		for (const id of ['v-en-p1', 'v-en-p2']) {
			expect(() => applyBandCommand(changed, V, { kind: 'validate', ids: [id], value: true })).toThrowError(
				expect.objectContaining({ code: 'REVIEW_REQUIRED', message: 'Complétez le texte et vérifiez sa source avant validation.' })
			);
		}
		// Clearing a validation needs no review.
		expect(version(apply(changed, { kind: 'validate', ids: ['v-en-p1'], value: false })).cues['v-en-p1'].validated).toBe(false);
	});

	it('accept-source records the current fingerprint and clears the validation', () => {
		let doc = apply(sample(), { kind: 'validate', ids: ['v-en-p1'], value: true });
		doc = editSource(doc, 'p1', 'Bonsoir');
		doc = apply(doc, { kind: 'accept-source', ids: ['v-en-p1'] });
		const cue = version(doc).cues['v-en-p1'];
		expect(cue.validated).toBe(false);
		expect(cue.sourceFingerprints.p1).toBe(phraseFingerprint(doc.phrases[0]));
		expect(version(apply(doc, { kind: 'validate', ids: ['v-en-p1'], value: true })).cues['v-en-p1'].validated).toBe(true);
	});

	it('accept-source on a cue whose source was deleted keeps what that source recorded', () => {
		let doc = sample();
		const link = { kind: 'replace-cues' as const, upserts: [], deleteIds: [], sourceIdsByNewCue: { 'v-en-p1': ['p1', 'p2'] } };
		doc = apply(doc, link);
		const recordedP1 = version(doc).cues['v-en-p1'].sourceFingerprints.p1;
		doc = editSource(doc, 'p2', 'Salut à toi');
		doc = applyBandCommand(doc, { kind: 'source' }, { kind: 'replace-cues', upserts: [], deleteIds: ['p1'] });
		doc = apply(doc, { kind: 'accept-source', ids: ['v-en-p1'] });
		const cue = version(doc).cues['v-en-p1'];
		expect(cue.sourceFingerprints).toEqual({ p1: recordedP1, p2: phraseFingerprint(doc.phrases[0]) });
		// The deleted source still asks for a review.
		expect(() => applyBandCommand(doc, V, { kind: 'validate', ids: ['v-en-p1'], value: true })).toThrowError(
			expect.objectContaining({ code: 'REVIEW_REQUIRED' })
		);
	});
});

describe('linking cues', () => {
	it('a new cue linked to a source another cue holds outdated records the outdated fingerprint', () => {
		const base = sample();
		const outdatedP1 = version(base).cues['v-en-p1'].sourceFingerprints.p1;
		const doc = editSource(base, 'p1', 'Bonsoir');
		const fresh = { ...version(doc).phrases[0], id: 'v-en-new', startTime: 7, endTime: 8, segments: [{ text: 'Hi', startTime: 7, endTime: 8 }], text: 'Hi' };
		const next = apply(doc, {
			kind: 'replace-cues',
			upserts: [fresh],
			deleteIds: [],
			sourceIdsByNewCue: { 'v-en-new': ['p1', 'p2', 'p1'] }
		});
		const cue = version(next).cues['v-en-new'];
		expect(cue.sourceIds).toEqual(['p1', 'p2']);
		expect(cue.sourceFingerprints.p1).toBe(outdatedP1);
		expect(cue.sourceFingerprints.p1).not.toBe(phraseFingerprint(next.phrases[0]));
		expect(cue.sourceFingerprints.p2).toBe(phraseFingerprint(next.phrases[1]));
		expect(cue.validated).toBe(false);
	});

	it('an existing phrase named in the links takes the links given and loses its validation', () => {
		let doc = apply(sample(), { kind: 'validate', ids: ['v-en-p2'], value: true });
		doc = apply(doc, { kind: 'replace-cues', upserts: [], deleteIds: [], sourceIdsByNewCue: { 'v-en-p2': ['p1'] } });
		expect(version(doc).cues['v-en-p2']).toEqual({
			sourceIds: ['p1'],
			sourceFingerprints: { p1: phraseFingerprint(doc.phrases[0]) },
			validated: false
		});
	});

	it('phrases at the same time on the same track sort by id in locale order', () => {
		const doc = sample();
		const a = { ...version(doc).phrases[0], id: 'a-cue', startTime: 7, endTime: 8, segments: [{ text: '', startTime: 7, endTime: 8 }], text: '' };
		const b = { ...a, id: 'B-cue' };
		const next = apply(doc, { kind: 'replace-cues', upserts: [b, a], deleteIds: [] });
		expect(version(next).phrases.slice(-2).map((p) => p.id)).toEqual(['a-cue', 'B-cue']);
	});
});
