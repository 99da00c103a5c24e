// A take's file follows its record through the project store: set aside when the take is deleted,
// back with Ctrl+Z and with a reopened document that still names it, removed for good by a save.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import type { ProjectDocument, Take } from '../../document/types';
import { currentProject, redo, undo, unloadProject } from '../../state/project';
import { addDubbingTake, deleteDubbingTake } from '../../state/dubbingOps';
import { doc, labels, open } from '../../state/testing';
import { TakeFileFollower } from './takeTrash';

const take = (id: string, recordedAt: string): Take => ({
	id,
	phraseId: 'ph1',
	roleId: 'r1',
	filePath: `/rec/p1/${id}.wav`,
	anchorTime: 4,
	duration: 2,
	source: 'adr',
	offset: 0,
	gain: 1,
	recordedAt
});

function project(id = 'p1'): ProjectDocument {
	const d = makeDoc({ id });
	d.dubbing = {
		takes: [take('t1', '2026-01-01T00:00:01Z'), take('t2', '2026-01-01T00:00:02Z')],
		selectedTakeByPhrase: { ph1: 't2' },
		latencyOffset: 0,
		mixBase: 'vo'
	};
	return d;
}

let moves: string[];
let follower: TakeFileFollower;
let off: () => void;
beforeEach(() => {
	moves = [];
	const log = (what: string) => async (projectId: string, paths: readonly string[]) => void moves.push(`${what} ${projectId} ${paths.join(' ')}`);
	follower = new TakeFileFollower({ trash: log('trash'), restore: log('restore'), purge: log('purge') });
	off = currentProject.subscribe((d) => follower.shown(d));
});
afterEach(() => {
	off();
	unloadProject();
});

const selected = () => doc().dubbing?.selectedTakeByPhrase;
const ids = () => doc().dubbing?.takes.map((t) => t.id);

describe('the files of deleted takes', () => {
	it('a delete sets the file aside; Ctrl+Z brings back the take, its circling and its file; Ctrl+Y deletes it again', async () => {
		open(project());
		await follower.settled();
		// A project opening gets back what an unsaved delete had set aside.
		expect(moves).toEqual(['restore p1 /rec/p1/t1.wav /rec/p1/t2.wav']);
		moves = [];

		deleteDubbingTake('t2');
		expect(ids()).toEqual(['t1']);
		expect(selected()).toEqual({ ph1: 't1' });
		expect(labels().at(-1)).toBe('Prise supprimée');
		// A gain changed after the delete is kept by the undo.
		const gained = { ...doc(), dubbing: { ...doc().dubbing!, takes: doc().dubbing!.takes.map((t) => ({ ...t, gain: 2 })) } };
		currentProject.set(gained);
		expect(undo()).toBe(true);
		expect(ids()).toEqual(['t1', 't2']);
		expect(selected()).toEqual({ ph1: 't2' });
		expect(doc().dubbing!.takes[0].gain).toBe(2);
		expect(redo()).toBe(true);
		expect(ids()).toEqual(['t1']);
		await follower.settled();
		expect(moves).toEqual(['trash p1 /rec/p1/t2.wav', 'restore p1 /rec/p1/t2.wav', 'trash p1 /rec/p1/t2.wav']);
	});

	it('a recorded take is an edit too: undone, its file goes aside and the former circling is back; a save keeps only what it names', async () => {
		const d = project();
		d.dubbing!.selectedTakeByPhrase = { ph1: 't1' };
		open(d);
		addDubbingTake(take('t3', '2026-01-01T00:00:03Z'));
		expect(selected()).toEqual({ ph1: 't3' });
		expect(labels().at(-1)).toBe('Prise enregistrée');
		expect(undo()).toBe(true);
		expect(ids()).toEqual(['t1', 't2']);
		expect(selected()).toEqual({ ph1: 't1' });
		follower.saved(doc());
		await follower.settled();
		expect(moves.slice(1)).toEqual(['restore p1 /rec/p1/t3.wav', 'trash p1 /rec/p1/t3.wav', 'purge p1 /rec/p1/t1.wav /rec/p1/t2.wav']);
	});

	it('another project shown, or a document without its dubbing part, moves no file of the first', async () => {
		open(project());
		currentProject.set({ ...doc(), dubbing: undefined });
		open(makeDoc({ id: 'p2' }));
		currentProject.set(null);
		await follower.settled();
		expect(moves).toEqual(['restore p1 /rec/p1/t1.wav /rec/p1/t2.wav']);
		expect(get(currentProject)).toBeNull();
	});
});
