import { describe, expect, it } from 'vitest';
import { role } from '../../document/fixtures/builders';
import type { RoleCategory } from '../../document/types';
import { fontDisplayName, fontLists, systemFontValue } from './fonts';
import { countLine, groupRoles, moveRoleByKey, moveRoleOver, nameToWrite, newRoleDraft, roleMovedAnnouncement, UNCATEGORIZED } from './roleList';

const cat = (id: string, name: string, sortOrder: number): RoleCategory => ({ id, name, sortOrder });
const R = (id: string, sortOrder: number, categoryId?: string) => role({ id, name: id.toUpperCase(), sortOrder, ...(categoryId ? { categoryId } : {}) });
const roles = [R('a', 0, 'main'), R('b', 1, 'side'), R('c', 2, 'main'), R('d', 3, 'gone'), R('e', 4)];
const categories = [cat('side', 'Secondaires', 1), cat('main', 'Principaux', 0)];
const base = { sorted: roles, categories, search: '', hiddenIds: new Set<string>(), seriesProject: false };
const shape = (g: ReturnType<typeof groupRoles>) => g.groups.map((x) => [x.key, x.header, x.roles.map((r) => r.id)]);

describe('the Rôles tab', () => {
	it.each([
		{ count: 0, want: '#FFFFFF' },
		{ count: 1, want: '#9CA3AF' },
		{ count: 12, want: '#EC4899' },
		{ count: 13, want: '#FFFFFF' }
	])('a new role after $count roles is coloured $want', ({ count, want }) => {
		expect(newRoleDraft(count)).toMatchObject({ name: 'NOUVEAU', color: want, font: 'Arial, Helvetica, sans-serif', sortOrder: count, isVisible: true });
	});

	it.each([
		{
			name: 'groups in category order; a deleted category’s roles go under "Sans catégorie"',
			input: base,
			want: [
				['main', true, ['a', 'c']],
				['side', true, ['b']],
				[UNCATEGORIZED, true, ['d', 'e']]
			]
		},
		{ name: 'no category: one group without a header', input: { ...base, categories: [] }, want: [[UNCATEGORIZED, false, ['a', 'b', 'c', 'd', 'e']]] },
		{ name: 'a search keeps matching names', input: { ...base, search: ' c ' }, want: [['main', true, ['c']]] },
		{
			name: 'roles hidden in the episode leave the groups in a series project',
			input: { ...base, hiddenIds: new Set(['a', 'b']), seriesProject: true },
			want: [
				['main', true, ['c']],
				[UNCATEGORIZED, true, ['d', 'e']]
			]
		},
		{
			name: 'the hidden list means nothing outside a series',
			input: { ...base, categories: [], hiddenIds: new Set(['a']) },
			want: [[UNCATEGORIZED, false, ['a', 'b', 'c', 'd', 'e']]]
		}
	])('$name', ({ input, want }) => {
		expect(shape(groupRoles(input))).toEqual(want);
	});

	const order = roles.map((r) => r.id);
	const grouping = groupRoles(base);
	it.each([
		{ name: 'within a group', id: 'a', over: 'c', want: ['b', 'c', 'a', 'd', 'e'] },
		{ name: 'upwards within a group', id: 'e', over: 'd', want: ['a', 'b', 'c', 'e', 'd'] },
		{ name: 'over a role of another category is refused', id: 'a', over: 'b', want: null }
	])('dragging $name', ({ id, over, want }) => {
		expect(moveRoleOver(order, grouping, id, over)).toEqual(want);
	});

	it('Alt+ArrowDown moves to the next role of the same group and announces the new place', () => {
		const next = moveRoleByKey(order, grouping, 'a', 1)!;
		expect(next).toEqual(['b', 'c', 'a', 'd', 'e']);
		const display = groupRoles({ ...base, sorted: next.map((id) => roles.find((r) => r.id === id)!) }).display.map((r) => r.id);
		expect(roleMovedAnnouncement('A', display.indexOf('a') + 1, display.length)).toBe('A déplacé en position 2 sur 5');
		expect(roleMovedAnnouncement('', 1, 5)).toBe('Rôle déplacé en position 1 sur 5');
		expect(moveRoleByKey(order, grouping, 'c', 1)).toBeNull();
	});

	it.each([
		{ typed: '   ', current: 'PAUL', want: null },
		{ typed: 'paul', current: 'PAUL', want: null },
		{ typed: 'anne', current: 'PAUL', want: 'ANNE' }
	])('renaming to "$typed"', ({ typed, current, want }) => {
		expect(nameToWrite(typed, current)).toBe(want);
	});

	it.each([
		{ shown: 0, total: 0, filtered: false, want: '0 rôle' },
		{ shown: 1, total: 1, filtered: false, want: '1 rôle' },
		{ shown: 2, total: 5, filtered: true, want: '2 / 5 rôles' }
	])('count line $want', ({ shown, total, filtered, want }) => {
		expect(countLine(shown, total, filtered)).toBe(want);
	});
});

describe('the font picker lists', () => {
	it.each([
		{ name: 'a system "Arial" is not listed twice', search: '', families: ['arial', 'DejaVu Sans'], suggested: 16, system: ['DejaVu Sans'] },
		{ name: 'a lower-case search finds a capitalised label', search: 'times', families: [], suggested: 1, system: [] },
		{ name: 'an accented search matches the plain letter', search: 'Géorgia', families: ['Gèorgia Pro'], suggested: 1, system: ['Gèorgia Pro'] }
	])('$name', ({ search, families, suggested, system }) => {
		const lists = fontLists(search, families);
		expect([lists.suggested.length, lists.system]).toEqual([suggested, system]);
	});

	it.each([
		{ value: "'Trebuchet MS', Helvetica, sans-serif", want: 'Trebuchet MS' },
		{ value: systemFontValue("L'Atelier"), want: "L'Atelier" },
		{ value: '"Noto Sans", sans-serif', want: 'Noto Sans' }
	])('display name of $value', ({ value, want }) => {
		expect(fontDisplayName(value)).toBe(want);
	});

	it('escapes a quote in a system family', () => {
		expect(systemFontValue("L'Atelier")).toBe("'L\\'Atelier', sans-serif");
	});
});
