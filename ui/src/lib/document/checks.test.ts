import { beforeEach, describe, expect, it } from 'vitest';
import { CheckMemo, checkDocument, isValidProjectStructure } from './checks';
import { AdaptationError } from './errors';
import { makeDoc, phrase, resetIds, role, seg, trackAt, withAdaptation } from './fixtures/builders';
import type { ProjectDocument } from './types';

beforeEach(() => resetIds());

function base(): ProjectDocument {
	return withAdaptation(
		makeDoc({
			roles: [role({ id: 'r1' })],
			phrases: [
				phrase({ id: 'p1', roleId: 'r1', startTime: 1, endTime: 2, segments: [seg('ab', 1, 1.5), seg('cd', 1.5, 2)] }),
				phrase({ id: 'p2', startTime: 3, endTime: 4 })
			]
		})
	);
}

function failure(doc: unknown, memo?: CheckMemo): { code: string; message: string } | null {
	try {
		checkDocument(doc, memo);
		return null;
	} catch (e) {
		expect(e).toBeInstanceOf(AdaptationError);
		const err = e as AdaptationError;
		expect(err.name).toBe('AdaptationError');
		return { code: err.code, message: err.message };
	}
}

describe('structure check', () => {
	it('accepts a template document', () => {
		expect(isValidProjectStructure(makeDoc())).toBe(true);
	});

	it.each<[string, (d: Record<string, any>) => void]>([
		['no metadata id', (d) => (d.metadata.id = '')],
		['no name', (d) => delete d.metadata.name],
		['no version', (d) => delete d.metadata.version],
		['no ui', (d) => delete d.ui],
		['no export', (d) => delete d.export],
		['phrases not a list', (d) => (d.phrases = {})],
		['bookmarks missing', (d) => delete d.bookmarks]
	])('refuses a document with %s', (_n, mutate) => {
		const doc = makeDoc() as unknown as Record<string, any>;
		mutate(doc);
		expect(isValidProjectStructure(doc)).toBe(false);
	});

	it('answers false for values that are not documents', () => {
		for (const v of [null, 1, 'x', [], {}]) expect(isValidProjectStructure(v)).toBe(false);
	});
});

describe('document check', () => {
	it('does nothing without an adaptation, so duplicate ids pass', () => {
		const doc = makeDoc({ phrases: [phrase({ id: 'x', startTime: 0, endTime: 1 }), phrase({ id: 'x', startTime: 2, endTime: 3 })] });
		expect(failure(doc)).toBeNull();
	});

	it('accepts a consistent multilingual document', () => {
		expect(failure(base())).toBeNull();
	});

	it.each<[string, (d: ProjectDocument & Record<string, any>) => void, string, string?]>([
		['adaptation without versions', (d) => delete (d.adaptation as any).versions, 'Les adaptations sont invalides.'],
		['bad source language', (d) => (d.adaptation!.sourceLanguage = 'not a tag!'), 'Indiquez une langue valide.', 'INVALID_LANGUAGE'],
		['no tracks', (d) => (d.timeline.tracks = []), 'Les pistes sont manquantes.'],
		['duplicate track id', (d) => (d.timeline.tracks = [trackAt(0), trackAt(0)]), 'Identifiant de piste invalide.'],
		['track height 0', (d) => (d.timeline.tracks[0].height = 0), 'Piste invalide.'],
		['track bound to a missing role', (d) => (d.timeline.tracks[0].roleId = 'ghost'), 'Le rôle de la piste est introuvable.'],
		['phrase ids shared by the source and a version', (d) => (d.adaptation!.versions[0].phrases[0].id = 'p1'), 'Identifiant de réplique dupliqué ou invalide.'],
		['phrase on a missing track', (d) => (d.phrases[0].trackId = 7), 'La piste ou le rôle de la réplique est introuvable.'],
		['phrase with a missing role', (d) => (d.phrases[0].roleId = 'ghost'), 'La piste ou le rôle de la réplique est introuvable.'],
		['phrase ending before it starts', (d) => (d.phrases[0].endTime = 0.5), 'Les temps de la réplique sont invalides.'],
		['formatting not boolean', (d) => ((d.phrases[0].formatting as any).isBold = 'yes'), 'Le texte ou son style est invalide.'],
		['no segments', (d) => (d.phrases[0].segments = []), 'Les segments de la réplique sont manquants.'],
		['segment ending 1e-6 s after its phrase', (d) => (d.phrases[0].segments[1].endTime = 2 + 1e-6), 'Un segment sort de sa réplique.'],
		['segments out of order', (d) => (d.phrases[0].segments[1].startTime = 1.2), 'Un segment sort de sa réplique.'],
		['run past its text', (d) => (d.phrases[0].segments[0].runs = [{ start: 0, end: 3, bold: true }]), 'La mise en forme du segment est invalide.'],
		['run style not boolean', (d) => (d.phrases[0].segments[0].runs = [{ start: 0, end: 1, bold: 1 as any }]), 'La mise en forme du segment est invalide.'],
		['version with a blank name', (d) => (d.adaptation!.versions[0].name = '  '), 'La version est invalide ou dupliquée.'],
		['version language invalid', (d) => (d.adaptation!.versions[0].language = '12'), 'Indiquez une langue valide.', 'INVALID_LANGUAGE'],
		['cues as a list', (d) => ((d.adaptation!.versions[0] as any).cues = []), 'Les liens source sont manquants.'],
		['cue of an absent phrase', (d) => (d.adaptation!.versions[0].cues['ghost'] = { sourceIds: [], sourceFingerprints: {}, validated: false }), 'Un lien concerne une réplique absente.'],
		['phrase without a cue', (d) => delete d.adaptation!.versions[0].cues['v-en-p1'], 'Les liens de la réplique sont invalides.'],
		['repeated source ids', (d) => (d.adaptation!.versions[0].cues['v-en-p1'].sourceIds = ['p1', 'p1']), 'Les liens de la réplique sont invalides.'],
		['missing fingerprint', (d) => (d.adaptation!.versions[0].cues['v-en-p1'].sourceFingerprints = {}), 'Les références source sont manquantes.']
	])('refuses %s', (_n, mutate, message, code = 'INVALID_DOCUMENT') => {
		const doc = base();
		mutate(doc);
		expect(failure(doc)).toEqual({ code, message });
		// The store's memoised check says the same.
		const memo = new CheckMemo();
		expect(failure(base(), memo)).toBeNull();
		expect(failure(doc, memo)).toEqual({ code, message });
	});

	it('a memoised check re-checks what changed and what the unchanged parts depend on', () => {
		const memo = new CheckMemo();
		const doc = base();
		expect(failure(doc, memo)).toBeNull();
		const v = doc.adaptation!.versions[0];
		const withVersion = (phrases: ProjectDocument['phrases']): ProjectDocument => ({
			...doc,
			adaptation: { ...doc.adaptation!, versions: [{ ...v, phrases, cues: { ...v.cues, p2: v.cues['v-en-p2'] } }] }
		});
		// A version phrase taking a source id: only the version changed.
		const twin = withVersion([v.phrases[0], { ...v.phrases[1], id: 'p2' }]);
		expect(failure(twin, memo)).toEqual({ code: 'INVALID_DOCUMENT', message: 'Identifiant de réplique dupliqué ou invalide.' });
		// Roles changed: the unchanged source text is checked again against them.
		expect(failure({ ...doc, roles: [] }, memo)).toEqual({
			code: 'INVALID_DOCUMENT',
			message: 'La piste ou le rôle de la réplique est introuvable.'
		});
		// A second version holding the very same phrase list.
		const shared = { ...doc, adaptation: { ...doc.adaptation!, versions: [v, { ...v, id: 'v-de', language: 'de' }] } };
		expect(failure(shared, memo)).toEqual({ code: 'INVALID_DOCUMENT', message: 'Identifiant de réplique dupliqué ou invalide.' });
		// A new phrase object with bad times in an otherwise checked list.
		const bad = withVersion([v.phrases[0], { ...v.phrases[1], endTime: 0 }]);
		bad.adaptation!.versions[0].cues = v.cues;
		expect(failure(bad, memo)).toEqual({ code: 'INVALID_DOCUMENT', message: 'Les temps de la réplique sont invalides.' });
		expect(failure(doc, memo)).toBeNull();
	});

	it('a segment ending 1e-8 s after its phrase passes', () => {
		const doc = base();
		doc.phrases[0].segments[1].endTime = 2 + 1e-8;
		expect(failure(doc)).toBeNull();
	});

	it('two versions sharing a phrase id are refused', () => {
		const doc = base();
		const v = structuredClone(doc.adaptation!.versions[0]);
		v.id = 'v-de';
		v.language = 'de';
		doc.adaptation!.versions.push(v);
		expect(failure(doc)).toEqual({ code: 'INVALID_DOCUMENT', message: 'Identifiant de réplique dupliqué ou invalide.' });
	});
});
