// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { makeDoc, phrase, role } from '../document/fixtures/builders';
import type { ActivityGroup } from './activityGroups';
import { activityAmount, activitySubject, describeActivity, describeGesture } from './activityText';

function group(o: Partial<ActivityGroup>): ActivityGroup {
	return { authorId: 'u', entity: 'phrase', action: 'upsert', seqFirst: 5, seqLast: 5, opIdLast: 'o5', at: 0, count: 1, parts: [], touched: [], ...o };
}

const before = { id: 'p', text: 'Bonjour', trackId: 0, roleId: 'r1', startTime: 10, endTime: 12 };
const doc = makeDoc({ roles: [role({ id: 'r1', name: 'Alice' }), role({ id: 'r2', name: 'Bob' })], phrases: [phrase({ id: 'p', text: 'Bonjour', startTime: 10, endTime: 12 })] });

describe('the sentence of one group against the previous data', () => {
	it.each([
		['text rewritten', { text: 'Salut' }, undefined, 'rewrite', 'a réécrit la réplique « Bonjour »'],
		['moved to track 3', { trackId: 2 }, undefined, 'move', 'a déplacé la réplique « Bonjour » sur la piste 3'],
		['0.4 s later at 25 fps', { startTime: 10.4, endTime: 12.4 }, 25, 'shift', 'a décalé la réplique « Bonjour » de +10 i'],
		['0.4 s later, fps unknown', { startTime: 10.4, endTime: 12.4 }, undefined, 'shift', 'a décalé la réplique « Bonjour » de +0.40 s'],
		['0.2 s earlier at 25 fps', { startTime: 9.8, endTime: 11.8 }, 25, 'shift', 'a décalé la réplique « Bonjour » de -5 i'],
		['only the end later', { endTime: 12.5 }, undefined, 'resize', 'a allongé la réplique « Bonjour » de 0.50 s'],
		['only the start later', { startTime: 10.5 }, 25, 'resize', 'a raccourci la réplique « Bonjour » de 13 i'],
		['given an existing role', { roleId: 'r2' }, undefined, 'role', 'a attribué le rôle « Bob » à la réplique « Bonjour »'],
		['given a role not in the document', { roleId: 'gone' }, undefined, 'edit', 'a modifié la réplique « Bonjour »'],
		['a move too small to write', { startTime: 10.001, endTime: 12.001 }, 25, 'edit', 'a modifié la réplique « Bonjour »']
	])('%s', (_name, change, fps, kind, full) => {
		const data = { ...before, ...change };
		const d = describeActivity(group({ entityKey: 'p', data }), false, 'Bonjour', { prev: before, doc, fps });
		expect([d.kind, d.full]).toEqual([kind, full]);
		if (kind !== 'edit') expect([d.text.includes('«'), d.subjectInText]).toEqual([kind === 'role', true]);
	});

	it('the short text names no subject', () => {
		const d = describeActivity(group({ entityKey: 'p', data: { ...before, text: 'Salut' } }), false, 'Salut', { prev: before, doc });
		expect(d.text).toBe('a réécrit la réplique');
	});

	it.each([
		['a first touch reads as an addition', group({ entityKey: 'p', data: before }), true, undefined, 'add', 'a ajouté la réplique « Bonjour »'],
		['a deletion stays one, even first', group({ entityKey: 'p', action: 'delete' }), true, undefined, 'delete', 'a supprimé la réplique « Bonjour »'],
		['no previous data: an edit', group({ entityKey: 'p', data: before }), false, undefined, 'edit', 'a modifié la réplique « Bonjour »'],
		['a previous deletion counts as unknown', group({ entityKey: 'p', data: before }), false, null, 'edit', 'a modifié la réplique « Bonjour »'],
		['a sign set', group({ entity: 'sign', entityKey: 'X', action: 'set' }), false, undefined, 'set', 'a changé le signe « X »'],
		['an unknown entity', group({ entity: 'widget', entityKey: 'w' }), false, undefined, 'edit', "a modifié l'élément « X »"]
	])('%s', (_name, g, first, prev, kind, full) => {
		const d = describeActivity(g, first, g.entity === 'widget' || g.entity === 'sign' ? 'X' : 'Bonjour', { prev, doc });
		expect([d.kind, d.full, d.subjectInText]).toEqual([kind, full, false]);
	});

	it.each([
		[{ offsetSec: 1.25 }, 'a décalé la bande rythmo de +1.25 s'],
		[{ offsetSec: -0.5 }, 'a décalé la bande rythmo de -0.5 s'],
		[{ offsetSec: 0.123456 }, 'a décalé la bande rythmo de +0.123 s'],
		[{ offsetSec: 0 }, 'a décalé la bande rythmo de +0 s']
	])('a band shift of %o', (data, text) => {
		const d = describeActivity(group({ entity: 'rezeruShift', action: 'set', data }), false, null);
		expect([d.kind, d.text]).toEqual(['shift', text]);
	});

	it('a project renamed names both names; the same name is a plain rename', () => {
		const g = group({ entity: 'meta', action: 'set', data: { name: 'Nouveau' } });
		expect(describeActivity(g, false, 'Nouveau', { prev: { name: 'Ancien' } }).full).toBe('a changé le nom du projet de « Ancien » à « Nouveau »');
		const same = describeActivity(g, false, 'Nouveau', { prev: { name: 'Nouveau' } });
		expect([same.kind, same.full]).toEqual(['rename', 'a changé le nom du projet « Nouveau »']);
	});

	it('a start timecode change is written as timecodes at the fps, 25 when unknown', () => {
		const g = group({ entity: 'startTimecode', action: 'set', data: 3600 });
		expect(describeActivity(g, false, null, { prev: 0 }).text).toBe('a changé le timecode de début de 00:00:00:00 à 01:00:00:00');
		expect(describeActivity({ ...g, data: 1.5 }, false, null, { prev: 0, fps: 24 }).text).toBe('a changé le timecode de début de 00:00:00:00 à 00:00:01:12');
	});
});

describe('amounts', () => {
	it.each([
		[0.4, 25, true, '+10 i'],
		[-0.4, 25, true, '-10 i'],
		[0.4, 23.976, false, '10 i'],
		[0.01, 25, true, ''],
		[0.4, undefined, true, '+0.40 s'],
		[0.004, undefined, true, ''],
		[-1.255, 0, true, '-1.25 s']
	])('%s s at %s fps (signed %s) → "%s"', (delta, fps, signed, text) => expect(activityAmount(delta, fps, signed)).toBe(text));
});

describe('the sentence of a gesture', () => {
	const part = (entity: string, action: string, created: boolean, n: number) => ({ entity, action, created, n });
	it.each([
		[[], 'edit', 'a modifié des éléments'],
		[[part('phrase', 'upsert', true, 3)], 'add', 'a ajouté 3 répliques'],
		[[part('phrase', 'upsert', false, 1)], 'edit', 'a modifié 1 réplique'],
		[[part('role', 'delete', false, 1), part('phrase', 'delete', false, 4)], 'delete', 'a supprimé 4 répliques et 1 rôle'],
		[[part('phrase', 'upsert', true, 2), part('roleCategory', 'delete', false, 2)], 'add', 'a ajouté 2 répliques et supprimé 2 catégories de rôles'],
		[[part('meta', 'set', false, 1)], 'set', 'a changé le nom du projet'],
		[[part('phrase', 'upsert', true, 5), part('bookmark', 'upsert', false, 3), part('loop', 'delete', false, 1)], 'add', "a ajouté 5 répliques, modifié 3 repères et d'autres éléments"],
		[[part('widget', 'upsert', false, 2)], 'edit', 'a modifié 2 éléments']
	])('%o', (parts, kind, text) => expect(describeGesture(parts)).toEqual({ kind, text }));
});

describe('the subject of a group', () => {
	it.each([
		['phrase text from the data', group({ entityKey: 'p', data: { text: '  Salut  ' } }), 'Salut'],
		['phrase text from the document', group({ entityKey: 'p' }), 'Bonjour'],
		['role name', group({ entity: 'role', entityKey: 'r1' }), 'Alice'],
		['sign code, else its key', group({ entity: 'sign', entityKey: 'K', data: {} }), 'K'],
		['project name', group({ entity: 'meta', action: 'set', data: { name: 'Film' } }), 'Film'],
		['cut at 40 characters', group({ entityKey: 'p', data: { text: 'x'.repeat(41) } }), `${'x'.repeat(40)}…`],
		['nothing known', group({ entity: 'bookmark', entityKey: 'none' }), null]
	])('%s', (_name, g, subject) => expect(activitySubject(g, doc)).toBe(subject));
});
