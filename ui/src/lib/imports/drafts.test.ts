import { beforeEach, describe, expect, it } from 'vitest';
import { makeDoc, phrase, resetIds, role, trackAt } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { importDialogueDraft } from '../state/project';
import { doc, labels, open } from '../state/testing';
import { allocateDraft, applyDialogueDraft, attachRoleTargets, draftIssues, importIssues, selectedRows } from './drafts';
import type { DialogueDraft, DraftRole, DraftRow } from './pdfSheet';
import { connectImports } from '../app/importsWiring';

const t = (s: number) => {
	const m = Math.floor(s / 60);
	const sec = s - m * 60;
	return `00:${String(m).padStart(2, '0')}:${sec.toFixed(3).padStart(6, '0').replace('.', ',')}`;
};

let n = 0;
const row = (roleId: string, start: number, end: number, extra: Partial<DraftRow> = {}): DraftRow => ({
	id: `pdf-row-${++n}`,
	page: 1,
	sourceNumber: '',
	start: t(start),
	end: t(end),
	roleId,
	text: `Ligne ${n}`,
	included: true,
	warnings: [],
	...extra
});
const draftRole = (id: string, name: string, extra: Partial<DraftRole> = {}): DraftRole => ({ id, name, color: '#A78BFA', warnings: [], ...extra });
const draft = (roles: DraftRole[], rows: DraftRow[]): DialogueDraft => ({ pageCount: 1, roles, rows, warnings: [] });
const allow = { allowDurationExtension: true };

beforeEach(() => {
	n = 0;
	resetIds();
});

describe('role targets', () => {
	it('attaches by French-insensitive name; two project roles of that name leave the choice open', () => {
		const project = [role({ id: 'p1', name: 'Marc' }), role({ id: 'p2', name: ' léa ' }), role({ id: 'p3', name: 'LÉA' })];
		const d = attachRoleTargets(draft([draftRole('a', 'MARC'), draftRole('b', 'Léa'), draftRole('c', 'Paul')], []), project);
		expect(d.roles.map((r) => [r.enabled, r.target])).toEqual([
			[true, { kind: 'existing', id: 'p1' }],
			[true, { kind: 'existing', id: '' }],
			[true, { kind: 'create' }]
		]);
		const withRow = { ...d, rows: [row('b', 1, 2)] };
		expect(draftIssues(withRow)).toEqual(['Corrigez ou excluez les 1 ligne(s) incomplète(s) sélectionnée(s).']);
	});
});

describe('blocking messages', () => {
	it.each([
		{ name: 'no selected row', d: draft([draftRole('a', 'A', { enabled: false })], [row('a', 1, 2)]), issues: ['Sélectionnez au moins une réplique à importer.'] },
		{
			name: 'Marc and " marc " both to be created',
			d: draft([draftRole('a', 'Marc'), draftRole('b', ' marc ')], [row('a', 1, 2), row('b', 3, 4)]),
			issues: ['Des rôles portent le même nom. Renommez-les ou réattribuez leurs répliques.']
		},
		{
			name: 'the same names once one is excluded',
			d: draft([draftRole('a', 'Marc'), draftRole('b', ' marc ', { enabled: false })], [row('a', 1, 2), row('b', 3, 4)]),
			issues: []
		},
		{
			name: 'an invalid colour',
			d: draft([draftRole('a', 'Marc', { color: 'rouge' })], [row('a', 1, 2)]),
			issues: ['Choisissez une couleur valide pour chaque rôle.']
		},
		{
			name: 'nine rows at one instant',
			d: draft([draftRole('a', 'Marc')], Array.from({ length: 9 }, () => row('a', 1, 2))),
			issues: ['Plus de 8 répliques se chevauchent. Corrigez les timecodes ou excluez des lignes.']
		},
		{
			name: 'eight rows at one instant and a ninth after',
			d: draft([draftRole('a', 'Marc')], [...Array.from({ length: 8 }, () => row('a', 1, 2)), row('a', 2, 3)]),
			issues: []
		}
	])('$name', ({ d, issues }) => {
		expect(draftIssues(d)).toEqual(issues);
	});

	it('counts the rows of excluded roles nowhere', () => {
		const d = draft([draftRole('a', 'A'), draftRole('b', 'B', { enabled: false })], [row('a', 1, 2), row('b', 1, 2, { text: '' })]);
		expect(selectedRows(d).map((r) => r.roleId)).toEqual(['a']);
		expect(draftIssues(d)).toEqual([]);
	});
});

describe('placement', () => {
	const project = (o: Parameters<typeof makeDoc>[0]) => makeDoc({ totalDuration: 60, ...o });

	it('puts a row in the tightest gap of a track of its role before any free track', () => {
		const p = project({
			roles: [role({ id: 'marc', name: 'Marc' })],
			tracks: [trackAt(0), trackAt(1, { roleId: 'marc' }), trackAt(2, { roleId: 'marc' })],
			phrases: [
				phrase({ id: 'x', trackId: 1, startTime: 0, endTime: 5 }),
				phrase({ id: 'y', trackId: 1, startTime: 10, endTime: 12 }),
				phrase({ id: 'z', trackId: 2, startTime: 30, endTime: 31 })
			]
		});
		const d = attachRoleTargets(draft([draftRole('a', 'Marc')], [row('a', 6, 9)]), p.roles);
		expect(allocateDraft(p, d, allow).allocations.map((a) => a.track)).toEqual([1]);
		// A role to be created only goes on tracks without a role.
		const fresh = attachRoleTargets(draft([draftRole('b', 'Paul')], [row('b', 6, 9)]), p.roles);
		expect(allocateDraft(p, fresh, allow).allocations.map((a) => a.track)).toEqual([0]);
	});

	it('makes new tracks up to eight, then fails with the track message', () => {
		const roles = [role({ id: 'r', name: 'R' })];
		const tracks = Array.from({ length: 5 }, (_, i) => trackAt(i, { roleId: 'r' }));
		const d = draft([draftRole('a', 'Neuf')], [row('a', 1, 3), row('a', 1.5, 3), row('a', 2, 3)]);
		const result = allocateDraft(project({ roles, tracks }), d, allow);
		expect(result.allocations.map((a) => a.track)).toEqual([5, 6, 7]);
		expect(result.tracks.slice(5).map((tr) => tr.name)).toEqual(['Piste 6', 'Piste 7', 'Piste 8']);
		const more = draft([draftRole('a', 'Neuf')], [row('a', 1, 3), row('a', 1.5, 3), row('a', 2, 3), row('a', 2.5, 3)]);
		expect(importIssues(project({ roles, tracks }), more, allow)).toEqual([
			'Aucune piste disponible pour toutes les répliques (8 pistes maximum). Corrigez les temps, excluez des lignes ou libérez une piste.'
		]);
	});

	it('blocks rows past the end of a shared project and an ambiguous or missing project role', () => {
		const p = project({ roles: [role({ id: 'p1', name: 'Léa' }), role({ id: 'p2', name: 'léa' })], totalDuration: 10 });
		const late = draft([draftRole('a', 'Paul')], [row('a', 8, 12)]);
		expect(importIssues(p, late, { allowDurationExtension: false })).toEqual([
			'Cette fiche dépasse la durée du projet partagé. Corrigez les temps ou excluez les lignes qui dépassent avant l’import.'
		]);
		expect(importIssues(p, late, allow)).toEqual([]);
		expect(importIssues(p, draft([draftRole('a', 'LÉA')], [row('a', 1, 2)]), allow)).toEqual([
			'Le projet contient plusieurs rôles nommés « LÉA ». Renommez le rôle à importer pour lever cette ambiguïté.'
		]);
		const gone = draft([draftRole('a', '', { target: { kind: 'existing', id: 'p9' } })], [row('a', 1, 2)]);
		expect(importIssues(p, gone, allow)).toEqual(['Choisissez un rôle existant pour « Rôle sans nom », ou créez un nouveau rôle.']);
	});

	it('builds the new document: roles after the existing ones, timecodes with the offset, duration extended', () => {
		const p: ProjectDocument = project({ roles: [role({ id: 'p1', name: 'Marc', sortOrder: 4 })], tracks: [trackAt(0)] });
		p.timeline.startTimecodeOffset = 36000;
		const d = attachRoleTargets(
			draft([draftRole('a', 'Marc'), draftRole('b', '  Jean   Paul ', { color: '#112233' })], [row('b', 70, 72.5, { text: '  Au revoir ' }), row('a', 1, 2)]),
			p.roles
		);
		const next = applyDialogueDraft(p, d, allow);
		const created = next.roles[1];
		expect(created).toMatchObject({ name: 'Jean Paul', color: '#112233', font: 'Sans-serif', isVisible: true, sortOrder: 5 });
		expect(next.phrases.map((ph) => [ph.roleId, ph.startTC, ph.endTC, ph.text, ph.trackId])).toEqual([
			['p1', '10:00:01:00', '10:00:02:00', 'Ligne 2', 0],
			[created.id, '10:01:10:00', '10:01:12:13', 'Au revoir', 0]
		]);
		expect(next.timeline.totalDuration).toBe(72.5);
		expect(p.phrases).toEqual([]);
	});

	it('is the project store’s draft import: one history step', async () => {
		open(makeDoc({ roles: [], tracks: [trackAt(0)] }));
		connectImports();
		const d = draft([draftRole('a', 'Marc')], [row('a', 1, 2), row('a', 3, 4)]);
		await importDialogueDraft(attachRoleTargets(d, []), doc().metadata.id);
		expect(doc().phrases).toHaveLength(2);
		expect(labels().at(-1)).toBe('Fiche de dialogue PDF importée');
	});
});
