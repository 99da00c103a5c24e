import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, role, trackAt } from '$lib/document/fixtures/builders';
import { bandSelection } from '$lib/band/selection';
import { notices } from '$lib/shell/notices';
import { selectedPhrase, setStorePorts } from '$lib/state/projectStore';
import { doc, labels, open } from '$lib/state/testing';
import { BlockDrag, type BlockDragEnv, type BlockPointer } from './blockDrag';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';

const at = (x: number, y = 10, o: Partial<BlockPointer> = {}): BlockPointer => ({ x, y, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...o });

function env(): BlockDragEnv {
	const d = doc();
	return {
		pps: 100,
		total: 100,
		tracks: d.timeline.tracks,
		trackTops: [0, 56],
		phrases: d.phrases,
		getScrollOffset: () => 0,
		snap: () => ({ pps: 100, enabled: true, snapToCues: true, snapToBookmarks: true, snapToFrames: true, fps: 25, playheadTime: 0, phrases: d.phrases, bookmarks: [] }),
		onVisual: () => {}
	};
}

function press(id: string, type: 'move' | 'resize-left' | 'resize-right', from: BlockPointer, to: BlockPointer[]): void {
	const p = doc().phrases.find((x) => x.id === id)!;
	const d = new BlockDrag(env(), p, type, from);
	for (const t of to) d.move(t);
	d.end();
}

describe('phrase block gestures', () => {
	beforeEach(() => {
		timelinePortsTesting.reset();
		notices.set([]);
		open(
			makeDoc({
				totalDuration: 100,
				roles: [role({ id: 'r0' }), role({ id: 'r1' })],
				tracks: [trackAt(0, { roleId: 'r0' }), trackAt(1, { roleId: 'r1' })],
				phrases: [
					phrase({ id: 'a', startTime: 10, endTime: 12, trackId: 0, roleId: 'r0' }),
					phrase({ id: 'b', startTime: 20, endTime: 21, trackId: 0, roleId: 'r0' }),
					phrase({ id: 'c', startTime: 30, endTime: 31, trackId: 1, roleId: 'r1' })
				]
			})
		);
		bandSelection.clear();
	});
	afterEach(() => timelinePortsTesting.reset());

	it('moves a phrase to the track under the pointer, with its role, in one history step', () => {
		press('a', 'move', at(1050), [at(1100, 20), at(1251, 70)]);
		const a = doc().phrases.find((p) => p.id === 'a')!;
		expect(a).toMatchObject({ startTime: 12, endTime: 14, trackId: 1, roleId: 'r1' });
		expect(labels().at(-1)).toBe('Réplique modifiée');
	});

	it('moves a selection together with one operation', () => {
		bandSelection.set({ phraseIds: ['a', 'b'] });
		press('a', 'move', at(1050), [at(1350)]);
		const [a, b] = doc().phrases;
		expect([a.startTime, b.startTime]).toEqual([13, 23]);
		expect(labels().at(-1)).toBe('Plusieurs répliques modifiées');
	});

	it('a two-track selection moves only along time', () => {
		bandSelection.set({ phraseIds: ['a', 'c'] });
		press('a', 'move', at(1050), [at(1150, 70)]);
		expect(doc().phrases.map((p) => p.trackId)).toEqual([0, 0, 1]);
		expect(doc().phrases[2].startTime).toBe(31);
	});

	it('refuses a phrase someone else edits with the lock notice', () => {
		setTimelinePorts({ locks: { heldByOther: (id) => (id === 'a' ? { userId: 'u2', displayName: 'Camille', color: '#f00' } : null) } });
		press('a', 'move', at(1050), [at(1300), at(1400)]);
		expect(doc().phrases[0].startTime).toBe(10);
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual([['Camille édite cette réplique.', 'info']]);
	});

	it('takes the locks for the drag and gives them back', () => {
		const log: string[] = [];
		setTimelinePorts({ locks: { acquire: (id) => (log.push(`+${id}`), true), release: (id) => log.push(`-${id}`) } });
		press('a', 'move', at(1050), [at(1300)]);
		expect(log).toEqual(['+a', '-a']);
	});

	it.each([
		['a plain click selects the phrase and empties the selection', {}, ['b'], 'a', []],
		['Ctrl-click adds to the selection, the current phrase first', { ctrlKey: true }, [], 'a', ['b', 'a']],
		['Ctrl-click on a selected phrase takes it out', { ctrlKey: true }, ['a', 'b'], 'b', ['b']]
	])('%s', (_, mods, before, selected, after) => {
		bandSelection.set({ phraseIds: before });
		if (before.length === 0) {
			press('b', 'move', at(2050), []);
			bandSelection.clear();
		}
		press('a', 'move', at(1050, 10, mods), [at(1052, 11, mods)]);
		expect(get(selectedPhrase)?.id).toBe(selected);
		expect([...get(bandSelection).phraseIds]).toEqual(after);
	});

	it('read-only: the block only selects', () => {
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		press('a', 'move', at(1050), [at(1400)]);
		expect(doc().phrases[0].startTime).toBe(10);
		expect(get(selectedPhrase)?.id).toBe('a');
	});

	it('resizes an edge, snapping it onto a neighbour', () => {
		press('a', 'resize-right', at(1200), [at(1400), at(1995)]);
		expect(doc().phrases[0]).toMatchObject({ startTime: 10, endTime: 20 });
	});
});
