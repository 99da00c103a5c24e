import { describe, expect, it } from 'vitest';
import { applyBandCommand } from '../../document/bandCommand';
import type { ProjectDocument } from '../../document/types';
import { projectWithSpanish } from '../fixtures/sample';
import { versionCompletion } from '../workFilter';
import { detailFigures, detailTitle, filterScope, summaryLabel, wholeVersionLine } from './completionText';
import { filterButtonLabel, onlyItem, toggleFilterItem } from './filterChoice';
import { clickSelection, countText, emptyState, phraseListView, selectionLine, toggleSelectAll } from './phraseRows';

const ES = { kind: 'adaptation', versionId: 'es-v' } as const;

/** The Spanish sample with es1 written and validated, es2 written, and vo1's text changed. */
function worked(): ProjectDocument {
	let p = projectWithSpanish();
	const v = p.adaptation!.versions[0];
	const write = (id: string, text: string) => {
		const ph = v.phrases.find((x) => x.id === id)!;
		return { ...ph, text, segments: [{ text, startTime: ph.startTime, endTime: ph.endTime }] };
	};
	p = applyBandCommand(p, ES, { kind: 'replace-cues', upserts: [write('es1', 'Hola'), write('es2', 'Hola tú')], deleteIds: [] });
	p = applyBandCommand(p, ES, { kind: 'validate', ids: ['es1'], value: true });
	return p;
}

describe('filter choices', () => {
	const all = ['ana', 'bob', 'eve'];
	it.each([
		['ticking the last missing role clears the filter', ['ana', 'bob'], 'eve', true, null],
		['clearing one role from no filter keeps the others', null, 'bob', false, ['ana', 'eve']],
		['clearing the last chosen role leaves an empty filter', ['ana'], 'ana', false, []],
		['ticking a role keeps the project order', ['eve'], 'ana', true, ['ana', 'eve']]
	])('%s', (_name, filter, id, on, expected) => {
		expect(toggleFilterItem(filter as string[] | null, all, id as string, on as boolean)).toEqual(expected);
	});

	it('isolates one item, and the only item means no filter', () => {
		expect(onlyItem(all, 'bob')).toEqual(['bob']);
		expect(onlyItem(['ana'], 'ana')).toBeNull();
	});

	it.each([
		['role', null, 'Tous les rôles'],
		['track', null, 'Toutes les pistes'],
		['role', ['bob'], 'Bob'],
		['role', ['ana', 'bob'], '2 rôles'],
		['track', ['ana', 'bob', 'eve'], '3 pistes']
	])('the %s button with %j reads %s', (kind, filter, label) => {
		expect(filterButtonLabel(kind as 'role' | 'track', filter as string[] | null, (id) => id.charAt(0).toUpperCase() + id.slice(1))).toBe(label);
	});
});

describe('phrase list', () => {
	it('shows the statuses, roles and VO texts, sorted by start', () => {
		const view = phraseListView(worked(), 'es-v', null, null, '', true);
		expect(view.rows.map((r) => [r.phrase.id, r.status, r.roleName, r.sourceTexts.join('|')])).toEqual([
			['es1', 'validated', 'Ana', 'Bonjour'],
			['es2', 'draft', 'Bob', 'Salut toi'],
			['es3', 'empty', 'Ana', 'Tu viens ?']
		]);
	});

	it.each([
		['the adaptation text', 'HOLA', true, ['es1', 'es2']],
		['a VO text with the VO shown', 'salut', true, ['es2']],
		['a VO text without the VO', 'salut', false, []]
	])('searches %s', (_name, search, compare, ids) => {
		const view = phraseListView(worked(), 'es-v', null, null, search, compare);
		expect(view.rows.map((r) => r.phrase.id)).toEqual(ids);
		expect(countText(view.rows.length, view.total, true)).toBe(`${ids.length} / 3`);
	});

	it('keeps only the chosen role', () => {
		const view = phraseListView(worked(), 'es-v', ['bob'], null, '', true);
		expect(view.rows.map((r) => r.phrase.id)).toEqual(['es2']);
		expect(view.filteredCount).toBe(1);
	});

	it('select-all acts only on the shown phrases', () => {
		expect(toggleSelectAll(['es3'], ['es1', 'es2'])).toEqual(['es3', 'es1', 'es2']);
		expect(toggleSelectAll(['es3', 'es1', 'es2'], ['es1', 'es2'])).toEqual(['es3']);
	});

	it.each([
		['a plain click selects only the row', { id: 'b', toggle: false, range: false }, ['a', 'c'], 'a', ['b']],
		['Ctrl adds a row', { id: 'b', toggle: true, range: false }, ['a'], 'a', ['a', 'b']],
		['Ctrl removes a selected row', { id: 'a', toggle: true, range: false }, ['a', 'c'], 'c', ['c']],
		['Shift takes the range from the last clicked row', { id: 'a', toggle: false, range: true }, ['c'], 'c', ['a', 'b', 'c']]
	])('%s', (_name, click, selected, anchor, expected) => {
		expect(clickSelection(selected, ['a', 'b', 'c', 'd'], anchor, click)).toEqual(expected);
	});

	it('counts and empty states', () => {
		expect(selectionLine(0, 3)).toBe('3 affichées');
		expect(selectionLine(1, 3)).toBe('1 sélectionnée');
		expect(countText(3, 3, false)).toBe('3');
		expect(emptyState(true, { kind: 'role', set: true }).title).toBe('Aucun résultat');
		expect(emptyState(false, { kind: 'track', set: true })).toEqual({
			title: 'Aucune réplique',
			text: 'Aucune réplique pour les pistes choisis. Modifiez votre sélection pour continuer.',
			action: 'Afficher toutes les pistes'
		});
		expect(emptyState(false, { kind: 'role', set: false }).text).toBe('Ajoutez une réplique pour commencer.');
	});
});

describe('completion words', () => {
	it.each([
		[null, null, 'none', 'Adaptation', 'Complétion de la version'],
		[['ana'], null, 'roles', 'Rôles choisis', 'Complétion des rôles choisis'],
		[['ana'], [0], 'tracks', 'Pistes choisies', 'Complétion des pistes choisies'],
		[null, [1], 'tracks', 'Pistes choisies', 'Complétion des pistes choisies']
	])('roles %j, tracks %j', (roles, tracks, scope, summary, title) => {
		const s = filterScope(roles as string[] | null, tracks as number[] | null);
		expect([s, summaryLabel(s), detailTitle(s)]).toEqual([scope, summary, title]);
	});

	it('lists the figures, and the missing adaptations only when there are some', () => {
		const p = worked();
		const whole = versionCompletion(p, 'es-v', null, null);
		expect(detailFigures(whole).map((f) => f.label)).toEqual(['Textes renseignés', 'Répliques validées', 'Textes à écrire', 'Sources à revérifier']);
		expect(wholeVersionLine(whole)).toBe('Version entière : 66 % · 2/3 textes renseignés.');
		const noLinks = applyBandCommand(p, ES, { kind: 'replace-cues', upserts: [], deleteIds: ['es3'] });
		const missing = versionCompletion(noLinks, 'es-v', null, null);
		expect(detailFigures(missing).at(-1)).toEqual({ label: 'Adaptations à créer', value: '1' });
	});
});
