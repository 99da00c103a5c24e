import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { bookmark, loop, makeDoc, phrase, role, trackAt } from '$lib/document/fixtures/builders';
import { activeLoop, setStorePorts } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import { bandMenuItems, type MenuEntry, type MenuTarget } from './contextMenu';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';

const labels = (items: MenuEntry[]) => items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.disabled ? ' (off)' : ''}`));
const item = (items: MenuEntry[], label: string) => items.find((i) => i !== 'separator' && i.label === label) as Exclude<MenuEntry, 'separator'>;

const seeks: number[] = [];
const renames: string[] = [];
const handlers = { seek: (t: number) => seeks.push(t), rename: (k: string, id: string) => renames.push(`${k}:${id}`), playLoopFrom: () => {} };

const target = (o: Partial<MenuTarget>): MenuTarget => ({ hit: { kind: 'empty' }, time: 12, inTrackArea: true, trackIndex: 1, ...o });

describe('band context menu', () => {
	beforeEach(() => {
		timelinePortsTesting.reset();
		seeks.length = 0;
		renames.length = 0;
		open(makeDoc({ totalDuration: 60, roles: [role({ id: 'r' })], tracks: [trackAt(0), trackAt(1)], loops: [loop('L', 10, 14, 1)], bookmarks: [bookmark('B', 30)], phrases: [phrase({ id: 'a', startTime: 1, endTime: 2 })] }));
	});

	it.each([
		['the empty band', target({}), ['Nouvelle réplique ici', 'Coller ici (off)', '—', 'Ajouter un plan ici', 'Créer une boucle ici', '—', 'Aller ici']],
		['the ruler', target({ hit: { kind: 'ruler' }, inTrackArea: false }), ['Ajouter un plan ici', '—', 'Aller ici', '—', 'Réinitialiser la plage (tout le projet)']],
		['a loop', target({ hit: { kind: 'marker', target: { kind: 'loop', id: 'L' } } }), ['Activer / Désactiver le rebouclage', 'Renommer', '—', 'Supprimer la boucle']],
		['a bookmark', target({ hit: { kind: 'marker', target: { kind: 'bookmark', id: 'B' } } }), ['Aller au plan', 'Renommer', '—', 'Supprimer le plan']]
	])('offers its items on %s', (_, t, expected) => {
		expect(labels(bandMenuItems(t, handlers))).toEqual(expected);
	});

	it('disables every change in a read-only project', () => {
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		expect(labels(bandMenuItems(target({}), handlers))).toEqual([
			'Nouvelle réplique ici (off)',
			'Coller ici (off)',
			'—',
			'Ajouter un plan ici (off)',
			'Créer une boucle ici (off)',
			'—',
			'Aller ici'
		]);
	});

	it('creates a phrase on the track under the pointer, at the pointer', () => {
		item(bandMenuItems(target({}), handlers), 'Nouvelle réplique ici').action!();
		const added = doc().phrases.find((p) => p.id !== 'a')!;
		expect(added.trackId).toBe(1);
		expect(added.startTime).toBeCloseTo(12, 6);
	});

	it('toggles looping: the same loop stops, another one starts', () => {
		const on = target({ hit: { kind: 'marker', target: { kind: 'loop', id: 'L' } } });
		item(bandMenuItems(on, handlers), 'Activer / Désactiver le rebouclage').action!();
		expect(get(activeLoop)?.id).toBe('L');
		item(bandMenuItems(on, handlers), 'Activer / Désactiver le rebouclage').action!();
		expect(get(activeLoop)).toBeNull();
	});

	it('resets the export range to the whole project', () => {
		const ranges: unknown[] = [];
		setTimelinePorts({ exportRange: { set: (_id, r) => ranges.push(r) } });
		item(bandMenuItems(target({ hit: { kind: 'ruler' }, inTrackArea: false }), handlers), 'Réinitialiser la plage (tout le projet)').action!();
		expect(ranges).toEqual([{ startSec: 0, endSec: 60 }]);
	});

	it('goes to a bookmark and renames through the band', () => {
		const on = target({ hit: { kind: 'marker', target: { kind: 'bookmark', id: 'B' } } });
		item(bandMenuItems(on, handlers), 'Aller au plan').action!();
		item(bandMenuItems(on, handlers), 'Renommer').action!();
		expect(seeks).toEqual([30]);
		expect(renames).toEqual(['bookmark:B']);
	});
});
