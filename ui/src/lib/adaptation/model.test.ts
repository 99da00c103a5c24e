import { afterEach, describe, expect, it } from 'vitest';
import { applyBandCommand, type BandCommand, type BandTarget } from '../document/bandCommand';
import { makeDoc, phrase, role, trackAt } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { setStorePorts, testing as portsTesting } from '../state/ports';
import { commitAdaptationDocument } from '../state/checkedCommits';
import { connectAdaptationAccess } from '../app/adaptationAccessWiring';
import { open, doc } from '../state/testing';
import {
	addNewSources,
	assertAdaptationAccess,
	assertCloudCapable,
	createVersion,
	cueStatus,
	defaultSourceLanguage,
	deleteVersion,
	filterForWork,
	filterRoleList,
	languageLabel,
	renameVersion,
	setCueSources,
	setSourceLanguage,
	versionCompletion,
	versionStatuses
} from './index';
import { testing as accessTesting } from './access';
import { counter, projectWithSpanish, sampleProject } from './fixtures/sample';

const ES: BandTarget = { kind: 'adaptation', versionId: 'es-v' };
const SOURCE: BandTarget = { kind: 'source' };

function run(project: ProjectDocument, target: BandTarget, command: BandCommand): ProjectDocument {
	return applyBandCommand(project, target, command);
}

/** The phrase `id` of a scope with a new plain text. */
function writeText(project: ProjectDocument, target: BandTarget, id: string, text: string): ProjectDocument {
	const phrases = target.kind === 'source' ? project.phrases : project.adaptation!.versions.find((v) => v.id === 'es-v')!.phrases;
	const p = phrases.find((x) => x.id === id)!;
	const upsert = { ...p, text, segments: [{ text, startTime: p.startTime, endTime: p.endTime }] };
	return run(project, target, { kind: 'replace-cues', upserts: [upsert], deleteIds: [] });
}

const statuses = (project: ProjectDocument) => Object.fromEntries(versionStatuses(project, 'es-v'));

describe('creating a version', () => {
	it('gives every VO phrase an empty linked copy on copied tracks and marks the format', () => {
		const base = sampleProject();
		const snapshot = structuredClone(base);
		const next = projectWithSpanish();
		expect(base).toEqual(snapshot);
		const v = next.adaptation!.versions[0];
		expect(next.metadata.version).toBe('3.0.0');
		expect(next.adaptation!.sourceLanguage).toBe('fr');
		expect(v).toMatchObject({ id: 'es-v', language: 'es', name: 'Adaptation en espagnol' });
		expect(v.tracks).toEqual(base.timeline.tracks);
		expect(v.tracks).not.toBe(base.timeline.tracks);
		const third = v.phrases[2];
		expect(third).toMatchObject({ id: 'es3', roleId: 'ana', startTime: 8, endTime: 10, text: '', startTC: base.phrases[2].startTC });
		expect(third.formatting).toEqual({ isBold: false, isItalic: false, hasUnderline: false });
		expect(third.segments).toEqual([{ text: '', startTime: 8, endTime: 10 }]);
		expect(v.cues.es3).toEqual({ sourceIds: ['vo3'], sourceFingerprints: { vo3: expect.any(String) }, validated: false });
		expect(statuses(next)).toEqual({ es1: 'empty', es2: 'empty', es3: 'empty' });
	});

	it.each([
		['the same name in another case, same language', 'es', ' adaptation EN espagnol ', 'INVALID_NAME'],
		['a blank name', 'de', '   ', 'INVALID_NAME'],
		['a tag that is no language', 'pas une langue', 'X', 'INVALID_LANGUAGE']
	])('refuses %s', (_case, language, name, code) => {
		expect(() => createVersion(projectWithSpanish(), 'fr', language, name, { newId: counter('n') })).toThrowError(
			expect.objectContaining({ name: 'AdaptationError', code })
		);
	});

	it('allows "Doublage" and "doublage" in two languages but not twice in one', () => {
		const one = createVersion(sampleProject(), 'fr', 'en', 'Doublage', { newId: counter('a') });
		const two = createVersion(one, 'fr', 'de', 'doublage', { newId: counter('b') });
		expect(two.adaptation!.versions.map((v) => [v.language, v.name])).toEqual([
			['en', 'Doublage'],
			['de', 'doublage']
		]);
		expect(() => createVersion(one, 'fr', 'en', 'doublage', { newId: counter('c') })).toThrowError(
			expect.objectContaining({ code: 'INVALID_NAME', message: 'Choisissez un nom distinct pour cette version.' })
		);
		expect(() => renameVersion(two, two.adaptation!.versions[1].id, 'DOUBLAGE')).not.toThrow();
	});

	it.each([
		['an id a VO phrase holds', ['vo2']],
		['the same id twice', ['x', 'y', 'y']],
		['an empty id', ['']],
		['a prototype key', ['v', '__proto__']]
	])('refuses %s with DUPLICATE_ID', (_case, ids) => {
		const queue = [...ids, 'z1', 'z2', 'z3', 'z4'];
		expect(() => createVersion(sampleProject(), 'fr', 'es', 'Es', { newId: () => queue.shift()! })).toThrowError(
			expect.objectContaining({ code: 'DUPLICATE_ID', message: 'Identifiant déjà utilisé.' })
		);
	});

	it('canonicalises the languages and keeps the VO language of an existing adaptation', () => {
		const first = createVersion(sampleProject(), 'EN-us', 'PT-br', 'Brésil', { newId: counter('a') });
		expect(first.adaptation!.sourceLanguage).toBe('en-US');
		expect(first.adaptation!.versions[0].language).toBe('pt-BR');
		const second = createVersion(first, 'de', 'it', 'Italie', { newId: counter('b') });
		expect(second.adaptation!.sourceLanguage).toBe('en-US');
	});
});

describe('review states', () => {
	it('a VO text edit marks every linked cue "source-changed"; accepting the source brings each back', () => {
		let p = projectWithSpanish();
		p = setCueSources(p, 'es-v', 'es2', ['vo2', 'vo1']);
		p = writeText(p, ES, 'es1', 'Hola');
		p = writeText(p, SOURCE, 'vo1', 'Bonjour à tous');
		expect(statuses(p)).toEqual({ es1: 'source-changed', es2: 'source-changed', es3: 'empty' });
		p = run(p, ES, { kind: 'accept-source', ids: ['es1', 'es2'] });
		expect(statuses(p)).toEqual({ es1: 'draft', es2: 'empty', es3: 'empty' });
		p = run(p, ES, { kind: 'validate', ids: ['es1'], value: true });
		expect(cueStatus(p, 'es-v', 'es1')).toBe('validated');
		// A change of the VO's timing counts too, and wins over validation.
		const moved = { ...p.phrases[0], startTime: 1.5, segments: [{ ...p.phrases[0].segments[0], startTime: 1.5 }] };
		p = run(p, SOURCE, { kind: 'replace-cues', upserts: [moved], deleteIds: [] });
		expect(cueStatus(p, 'es-v', 'es1')).toBe('source-changed');
	});

	it('a deleted VO phrase keeps its cues "source-changed" until the link is removed', () => {
		let p = writeText(projectWithSpanish(), ES, 'es2', 'Hola tú');
		p = run(p, SOURCE, { kind: 'replace-cues', upserts: [], deleteIds: ['vo2'] });
		expect(cueStatus(p, 'es-v', 'es2')).toBe('source-changed');
		p = run(p, ES, { kind: 'accept-source', ids: ['es2'] });
		expect(cueStatus(p, 'es-v', 'es2')).toBe('source-changed');
		p = setCueSources(p, 'es-v', 'es2', []);
		expect(cueStatus(p, 'es-v', 'es2')).toBe('draft');
	});

	it.each([
		['an unknown version', 'nope', 'es1', 'VERSION_MISSING', 'Cette version n’existe plus.'],
		['a phrase of the VO', 'es-v', 'vo1', 'CUE_MISSING', 'Cette réplique n’existe plus.']
	])('asking about %s fails', (_case, versionId, phraseId, code, message) => {
		expect(() => cueStatus(projectWithSpanish(), versionId, phraseId)).toThrowError(expect.objectContaining({ code, message }));
	});
});

describe('review states follow every kind of VO edit of a large list', () => {
	// Each state is compared with the one computed from a fresh copy of the same document, which
	// shares no object with the documents the states were computed from before.
	function large(): ProjectDocument {
		const phrases = Array.from({ length: 40 }, (_, i) =>
			phrase({ id: `s${i}`, roleId: 'ana', startTime: i * 2, endTime: i * 2 + 1, text: `Réplique ${i}` })
		);
		const base = makeDoc({ roles: [role({ id: 'ana' })], tracks: [trackAt(0)], totalDuration: 100, phrases });
		return createVersion(base, 'fr', 'es', 'Es', { newId: counter('e') });
	}
	const text = (p: ProjectDocument, i: number, t: string) => {
		const vo = p.phrases.find((x) => x.id === `s${i}`)!;
		return { ...vo, text: t, segments: [{ ...vo.segments[0], text: t }] };
	};
	it('edits, deletions, insertions and moves, one after another', () => {
		let p = large();
		const versionId = p.adaptation!.versions[0].id;
		const move = (q: ProjectDocument, id: string, to: number): BandCommand => {
			const vo = q.phrases.find((x) => x.id === id)!;
			const segments = [{ ...vo.segments[0], startTime: to, endTime: to + 1 }];
			return { kind: 'replace-cues', upserts: [{ ...vo, startTime: to, endTime: to + 1, segments }], deleteIds: [] };
		};
		const edits: Array<(q: ProjectDocument) => BandCommand> = [
			(q) => ({ kind: 'replace-cues', upserts: [text(q, 7, 'Autre')], deleteIds: [] }),
			() => ({ kind: 'replace-cues', upserts: [], deleteIds: ['s12'] }),
			() => ({ kind: 'replace-cues', upserts: [phrase({ id: 'new', roleId: 'ana', startTime: 9.2, endTime: 9.6 })], deleteIds: [] }),
			(q) => move(q, 's3', 95),
			(q) => move(q, 's3', 6.5),
			(q) => ({ kind: 'replace-cues', upserts: [text(q, 7, 'Réplique 7')], deleteIds: ['s0'] })
		];
		const changed: string[][] = [];
		versionStatuses(p, versionId);
		for (const edit of edits) {
			p = run(p, SOURCE, edit(p));
			const states = versionStatuses(p, versionId);
			expect(states).toEqual(versionStatuses(structuredClone(p), versionId));
			changed.push([...states].filter(([, s]) => s === 'source-changed').map(([id]) => id));
		}
		// The version is e1; e9 adapts s7, e5 s3, e14 s12 and e2 s0; s7 gets its text back at the end.
		expect(changed).toEqual([['e9'], ['e9', 'e14'], ['e9', 'e14'], ['e5', 'e9', 'e14'], ['e5', 'e9', 'e14'], ['e2', 'e5', 'e14']]);
	});
});

describe('sources of a cue', () => {
	it('keeps a recorded fingerprint, fingerprints a new source, drops duplicates and unvalidates', () => {
		let p = writeText(projectWithSpanish(), ES, 'es1', 'Hola');
		p = run(p, ES, { kind: 'validate', ids: ['es1'], value: true });
		const recorded = p.adaptation!.versions[0].cues.es1.sourceFingerprints.vo1;
		p = writeText(p, SOURCE, 'vo1', 'Bonjour modifié');
		p = setCueSources(p, 'es-v', 'es1', ['vo1', 'vo2', 'vo2']);
		const cue = p.adaptation!.versions[0].cues.es1;
		expect(cue.sourceIds).toEqual(['vo1', 'vo2']);
		expect(cue.sourceFingerprints.vo1).toBe(recorded);
		expect(cue.validated).toBe(false);
		expect(cueStatus(p, 'es-v', 'es1')).toBe('source-changed');
	});

	it.each([
		['a source that is not a VO phrase', 'es1', ['es2'], 'INVALID_DOCUMENT', 'Une nouvelle source est introuvable.'],
		['a phrase without cue', 'vo1', ['vo1'], 'CUE_MISSING', 'Cette réplique n’existe plus.']
	])('refuses %s', (_case, phraseId, ids, code, message) => {
		expect(() => setCueSources(projectWithSpanish(), 'es-v', phraseId, ids)).toThrowError(expect.objectContaining({ code, message }));
	});

	it('adds an empty linked phrase for each new VO phrase kept by the filters, on the version track or its first', () => {
		let p = projectWithSpanish();
		const extra = phrase({ id: 'vo4', roleId: 'bob', trackId: 2, startTime: 20, endTime: 22, text: 'Et là ?' });
		p = { ...p, timeline: { ...p.timeline, tracks: [...p.timeline.tracks, trackAt(2)] } };
		const vo5 = phrase({ id: 'vo5', roleId: 'ana', startTime: 30, endTime: 31, text: 'Oui' });
		p = run(p, SOURCE, { kind: 'replace-cues', upserts: [vo5, extra], deleteIds: [] });
		const onlyAna = addNewSources(p, 'es-v', { roleIds: ['ana'], newId: counter('n') });
		expect(onlyAna.adaptation!.versions[0].phrases.map((x) => x.id)).toEqual(['es1', 'es2', 'es3', 'n1']);
		const all = addNewSources(p, 'es-v', { newId: counter('n') });
		const added = all.adaptation!.versions[0].phrases.filter((x) => x.id.startsWith('n'));
		expect(added.map((x) => [x.startTime, x.trackId, x.text, all.adaptation!.versions[0].cues[x.id].sourceIds])).toEqual([
			[20, 0, '', ['vo4']],
			[30, 0, '', ['vo5']]
		]);
	});
});

describe('an edit that changes nothing answers the same object', () => {
	const p = projectWithSpanish();
	it.each<[string, (x: ProjectDocument) => ProjectDocument]>([
		['renaming to the same name', (x) => renameVersion(x, 'es-v', ' Adaptation en espagnol ')],
		['setting the same VO language', (x) => setSourceLanguage(x, 'FR')],
		['adding new sources when every VO phrase is adapted', (x) => addNewSources(x, 'es-v')],
		['setting the sources a cue already has', (x) => setCueSources(x, 'es-v', 'es1', ['vo1'])]
	])('%s', (_case, edit) => {
		const snapshot = structuredClone(p);
		expect(edit(p)).toBe(p);
		expect(p).toEqual(snapshot);
	});
});

describe('versions and the VO language', () => {
	it('deletes a version but keeps the adaptation part; an unknown one is VERSION_MISSING', () => {
		const p = deleteVersion(projectWithSpanish(), 'es-v');
		expect(p.adaptation).toEqual({ sourceLanguage: 'fr', versions: [] });
		expect(() => deleteVersion(p, 'es-v')).toThrowError(expect.objectContaining({ code: 'VERSION_MISSING' }));
	});

	it('sets the VO language only once an adaptation exists', () => {
		expect(setSourceLanguage(projectWithSpanish(), 'en-gb').adaptation!.sourceLanguage).toBe('en-GB');
		expect(() => setSourceLanguage(sampleProject(), 'en')).toThrowError(
			expect.objectContaining({ message: 'Créez une adaptation avant de modifier la langue de la VO.' })
		);
		expect(() => setSourceLanguage(projectWithSpanish(), '!!')).toThrowError(
			expect.objectContaining({ code: 'INVALID_LANGUAGE', message: 'Indiquez une langue valide.' })
		);
	});

	it.each([
		['the adaptation', { adaptation: true, transcription: 'de' }, 'fr'],
		['the transcription language', { transcription: 'EN-gb' }, 'en-GB'],
		['nothing for a non-language tag', { transcription: 'und' }, ''],
		['nothing for "auto"', { transcription: 'auto' }, ''],
		['nothing without a language', {}, '']
	])('the default VO language is %s', (_case, o: { adaptation?: boolean; transcription?: string }, expected) => {
		const p = o.adaptation ? projectWithSpanish() : sampleProject();
		if (o.transcription) p.metadata.transcriptionLanguage = o.transcription;
		expect(defaultSourceLanguage(p)).toBe(expected);
	});

	it('names languages in French', () => {
		expect([languageLabel('es'), languageLabel('pt-br'), languageLabel('uk')]).toEqual(['Espagnol', 'Portugais (Brésil)', 'Ukrainien']);
	});
});

describe('filtering for work and completion', () => {
	function worked(): ProjectDocument {
		let p = writeText(projectWithSpanish(), ES, 'es1', 'Hola');
		p = run(p, ES, { kind: 'validate', ids: ['es1'], value: true });
		p = writeText(p, ES, 'es2', 'Qué tal');
		p = writeText(p, SOURCE, 'vo2', 'Salut vous');
		// A VO phrase nobody adapts yet, on a track the version lacks.
		const tracks = [...p.timeline.tracks, trackAt(5)];
		p = { ...p, timeline: { ...p.timeline, tracks } };
		const vo9 = phrase({ id: 'vo9', roleId: 'ana', trackId: 5, startTime: 40, endTime: 41, text: 'Encore' });
		return run(p, SOURCE, { kind: 'replace-cues', upserts: [vo9], deleteIds: [] });
	}

	it.each([
		['no filter', null, null, { total: 4, written: 2, review: 1, validated: 1, missing: 1, remaining: 2, percent: 50, validatedPercent: 25 }],
		['the role Ana', ['ana'], null, { total: 3, written: 1, review: 0, validated: 1, missing: 1, remaining: 2, percent: 33 }],
		['the track 1', null, [1], { total: 1, written: 1, review: 1, validated: 0, missing: 0, percent: 100 }],
		['the first track, which takes in VO phrases of unknown tracks', null, [0], { total: 3, written: 1, missing: 1 }],
		['a role nobody has', ['zed'], null, { total: 0, written: 0, percent: 0, validatedPercent: 0 }]
	])('figures with %s', (_case, roles, tracks, expected) => {
		expect(versionCompletion(worked(), 'es-v', roles, tracks)).toMatchObject(expected);
	});

	it('a track filter keeps the VO tracks that hold kept phrases, and a side left empty shows "Aucune réplique"', () => {
		const view = filterForWork(worked(), 'es-v', null, [1]);
		expect(view.target.tracks.map((t) => t.id)).toEqual([1]);
		expect(view.source.phrases.map((p) => p.id)).toEqual(['vo2']);
		expect(view.source.tracks.map((t) => t.id)).toEqual([1]);
		const none = filterForWork(worked(), 'es-v', null, [7]);
		expect(none.target.tracks).toEqual([{ id: 0, name: 'Aucune réplique', height: 56, isVisible: true, isLocked: false }]);
		expect(none.source.tracks).toEqual([{ id: 0, name: 'Aucune réplique', height: 56, isVisible: true, isLocked: false }]);
		const byRole = filterForWork(worked(), 'es-v', ['bob'], null);
		expect([byRole.source.phrases.map((p) => p.id), byRole.target.phrases.map((p) => p.id)]).toEqual([['vo2'], ['es2']]);
		expect(byRole.source.tracks.map((t) => t.id)).toEqual([0, 1, 5]);
	});

	it('the role list puts the project roles in order, then absent and missing roles', () => {
		let p = projectWithSpanish();
		const v = p.adaptation!.versions[0];
		// Role ids the project does not know, as a document written elsewhere may hold them.
		const stray = [phrase({ id: 'x1', roleId: 'ghost', startTime: 50, endTime: 51 }), phrase({ id: 'x2', roleId: '', startTime: 52, endTime: 53 })];
		p = run(p, ES, { kind: 'replace-cues', upserts: stray, deleteIds: [] });
		expect(v.phrases).toHaveLength(3);
		expect(filterRoleList(p).map((r) => [r.id, r.name, r.known])).toEqual([
			['bob', 'Bob', true],
			['ana', 'Ana', true],
			['ghost', 'Rôle absent', false],
			['', 'Sans rôle', false]
		]);
	});
});

describe('access to the adaptation', () => {
	afterEach(() => {
		portsTesting.reset();
		accessTesting.forgetMultilingual();
	});

	it.each<[string, () => void, (p: ProjectDocument) => void, string | null]>([
		['a local project', () => {}, () => {}, null],
		['a read-only project', () => setStorePorts({ collaboration: { isReadOnly: () => true } }), () => {}, 'Ce projet est en lecture seule.'],
		['a dubbing kit', () => {}, (p) => (p.metadata.kind = 'dubbing-kit'), 'Les kits de doublage ne permettent pas l’adaptation.'],
		[
			'a cloud project',
			() => setStorePorts({ collaboration: { isCloudProject: (id) => id === 'project-1' } }),
			() => {},
			'L’adaptation de ce projet cloud nécessite un serveur compatible. Vous pouvez travailler sur une copie locale.'
		]
	])('%s', (_case, arrange, mark, message) => {
		arrange();
		const p = projectWithSpanish();
		mark(p);
		if (message === null) expect(() => assertAdaptationAccess(p)).not.toThrow();
		else expect(() => assertAdaptationAccess(p)).toThrowError(expect.objectContaining({ code: 'ACCESS_DENIED', message }));
	});

	it('the store asks the rule before every adaptation commit and keeps the project on refusal', () => {
		const base = open(projectWithSpanish());
		base.metadata.kind = 'dubbing-kit';
		connectAdaptationAccess();
		const renamed = renameVersion(base, 'es-v', 'Autre');
		expect(() => commitAdaptationDocument(renamed, base, 'Renommer une version')).toThrowError(
			expect.objectContaining({ code: 'ACCESS_DENIED', message: 'Les kits de doublage ne permettent pas l’adaptation.' })
		);
		expect(doc()).toBe(base);
	});

	it('a project shown with an adaptation stays refused by the cloud once shown without one', () => {
		connectAdaptationAccess();
		open(projectWithSpanish());
		open(sampleProject());
		expect(() => assertCloudCapable(sampleProject())).toThrowError(expect.objectContaining({ code: 'UNSUPPORTED_CAPABILITY' }));
		expect(() => assertCloudCapable(makeDoc({ id: 'never-multilingual' }))).not.toThrow();
	});

	it('a project stays multilingual for the session once it had an adaptation or a format 3', () => {
		const plain = sampleProject();
		expect(() => assertCloudCapable(plain)).not.toThrow();
		const three = makeDoc({ id: 'other', version: '3.1.0' });
		expect(() => assertCloudCapable(three)).toThrowError(expect.objectContaining({ code: 'UNSUPPORTED_CAPABILITY' }));
		const withVersion = projectWithSpanish();
		expect(() => assertCloudCapable(withVersion)).toThrowError(
			expect.objectContaining({
				message:
					'Ce projet multilingue ne peut pas encore être envoyé au cloud. Exportez une version en projet autonome pour travailler sur une copie locale.'
			})
		);
		// Its last version deleted and its adaptation part dropped, the project is still refused.
		const { adaptation: _a, ...stripped } = deleteVersion(withVersion, 'es-v');
		expect(() => assertCloudCapable({ ...stripped, metadata: { ...stripped.metadata, version: '2.7.0' } } as ProjectDocument)).toThrowError(
			expect.objectContaining({ code: 'UNSUPPORTED_CAPABILITY' })
		);
	});
});
