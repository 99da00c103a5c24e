import { describe, expect, it } from 'vitest';
import { role } from '../../document/fixtures/builders';
import { filterSettingsRoles, openingSection, overviewDuration, parseStartTimecode, roleDistribution, rolesEmptyText, settingsSections } from './settingsModel';

describe('the start timecode field', () => {
	it.each([
		['01:00:00:00', 25, 3600],
		['00:00:01:12', 25, 1.48],
		[' 00:01:00:29 ', 30, 60 + 29 / 30],
		['100:00:00:00', 25, 360000]
	])('%s at %s fps reads %s s', (text, fps, seconds) => expect(parseStartTimecode(text, fps)).toBeCloseTo(seconds, 9));

	it.each([['1:00'], ['aa:bb:cc:dd'], ['00:00:00:25'], ['00:60:00:00'], ['00:00:00:-1'], ['00:00:00:1.5'], ['']])('%j is malformed', (text) =>
		expect(parseStartTimecode(text, 25)).toBeNull()
	);
});

describe('the overview', () => {
	it.each([
		[0, '0:00'],
		[59.9, '0:59'],
		[754, '12:34'],
		[3600, '1:00:00'],
		[7384, '2:03:04']
	])('%s s reads %s', (s, text) => expect(overviewDuration(s)).toBe(text));

	it('lists roles by phrase count with bars relative to the largest', () => {
		const roles = [role({ id: 'a', name: 'A' }), role({ id: 'b', name: 'B' }), role({ id: 'c', name: 'C' })];
		expect(roleDistribution(roles, { a: 1, b: 4, c: 0 }).map((r) => [r.role.id, r.count, r.percent])).toEqual([
			['b', 4, 100],
			['a', 1, 25],
			['c', 0, 0]
		]);
		expect(roleDistribution(roles, {}).map((r) => r.percent)).toEqual([0, 0, 0]);
	});
});

describe('the sections', () => {
	const base = { billing: false, thumbnail: true, cloud: false, owner: null, collaboration: true, members: true };
	it.each([
		['a local project without the fee rates', base, ['overview', 'identity', 'display', 'roles', 'thumbnail']],
		['the fee rates present', { ...base, billing: true }, ['overview', 'identity', 'display', 'roles', 'billing', 'thumbnail']],
		['a cloud project, role not known', { ...base, cloud: true }, ['overview', 'identity', 'display', 'roles', 'thumbnail', 'collaboration']],
		['a cloud project of another owner', { ...base, cloud: true, owner: false }, ['overview', 'identity', 'display', 'roles', 'thumbnail', 'members']],
		['a cloud project without the collaboration sections', { ...base, cloud: true, collaboration: false, members: false }, ['overview', 'identity', 'display', 'roles', 'thumbnail']]
	])('%s', (_name, options, ids) => expect(settingsSections(options).map((s) => s.id)).toEqual(ids));

	it('opens on the section asked for when it is shown, else the overview', () => {
		const sections = settingsSections(base);
		expect([openingSection('roles', sections), openingSection('collaboration', sections), openingSection(undefined, sections)]).toEqual(['roles', 'overview', 'overview']);
	});
});

describe('the roles section', () => {
	const roles = [role({ id: 'a', name: 'PAUL', performer: 'Jean Dupont' }), role({ id: 'b', name: 'ANNE', categoryId: 'k' }), role({ id: 'c', name: 'LÉO' })];
	const categories = [{ id: 'k', name: 'Enfants', sortOrder: 0 }];
	const ids = (search: string, filter: 'all' | 'visible' | 'hidden' = 'all', series = false) =>
		filterSettingsRoles(roles, categories, search, filter, new Set(['c']), series).map((r) => r.id);

	it.each([
		['  dup ', 'all', false, ['a']],
		['enf', 'all', false, ['b']],
		['', 'hidden', false, ['a', 'b', 'c']],
		['', 'hidden', true, ['c']],
		['', 'visible', true, ['a', 'b']]
	] as const)('search %j, filter %s, series %s keeps %j', (search, filter, series, kept) => expect(ids(search, filter, series)).toEqual(kept));

	it.each([
		[{ total: 0, shown: 0, search: '', filter: 'all' }, 'Aucun rôle dans ce projet.'],
		[{ total: 3, shown: 0, search: ' zz ', filter: 'hidden' }, 'Aucun rôle ne correspond à « zz ».'],
		[{ total: 3, shown: 0, search: '', filter: 'hidden' }, 'Aucun rôle masqué dans cet épisode.'],
		[{ total: 3, shown: 0, search: '', filter: 'visible' }, 'Tous les rôles de cet épisode sont masqués.'],
		[{ total: 3, shown: 2, search: 'a', filter: 'all' }, null]
	] as const)('%j reads %j', (o, text) => expect(rolesEmptyText(o)).toBe(text));
});
