// Edits of the loops.
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import { withTimecodes } from '../document/phrase';
import { timecodeWriter } from '../document/timecode';
import type { Loop, ProjectDocument } from '../document/types';
import { renumberLoops } from './loops';
import { edit, getProject, refreshActiveLoop, playheadTime } from './project';
import { get } from 'svelte/store';
import { totalDuration } from './trackOps';
import { validSpan } from './bookmarkOps';

function loopWithTimecodes(doc: ProjectDocument, l: Loop): Loop {
	return withTimecodes(l, timecodeWriter(doc));
}

export function addLoop(loop: Omit<Loop, 'id' | 'autoNumber'> & { id?: string; autoNumber?: number }): Loop | null {
	let addedId: string | null = null;
	let result: Loop | null = null;
	edit('Boucle créée', (doc) => {
		if (!loop || !validSpan(loop.startTime, loop.endTime)) return null;
		const { id: _id, ...rest } = deepCopy(loop);
		const highest = doc.loops.reduce((m, l) => Math.max(m, l.autoNumber ?? 0), 0);
		const l = loopWithTimecodes(doc, { id: newId(), ...rest, autoNumber: highest + 1 } as Loop);
		addedId = l.id;
		const loops = renumberLoops([...doc.loops, l]);
		result = loops.find((x) => x.id === addedId) ?? null;
		return { ...doc, loops };
	});
	if (result) refreshActiveLoop(getProject()?.loops);
	return result;
}

export function addLoopAtTime(time: number): Loop | null {
	const doc = getProject();
	if (!doc || !Number.isFinite(time)) return null;
	const total = totalDuration(doc);
	const start = Math.min(total, Math.max(0, time));
	const end = Math.min(start + 10, total);
	if (!(end > start)) return null;
	return addLoop({ label: '', startTime: start, endTime: end, startTC: '', endTC: '', roleIds: [] });
}

export function addLoopAtPlayhead(): Loop | null {
	const doc = getProject();
	if (!doc) return null;
	return addLoopAtTime(get(playheadTime));
}

export function updateLoop(id: string, changes: Partial<Loop>): boolean {
	const done = edit('Boucle modifiée', (doc) => {
		const l = doc.loops.find((x) => x.id === id);
		if (!l || !changes) return null;
		const c = deepCopy(changes);
		delete c.id;
		const merged = { ...l, ...c };
		if (!validSpan(merged.startTime, merged.endTime)) return null;
		const next = loopWithTimecodes(doc, merged);
		if (JSON.stringify(next) === JSON.stringify(l)) return null;
		let loops = doc.loops.map((x) => (x === l ? next : x));
		if (next.startTime !== l.startTime) loops = renumberLoops(loops);
		return { ...doc, loops };
	});
	if (done) refreshActiveLoop(getProject()?.loops);
	return done;
}

function removeLoops(label: string, ids: ReadonlySet<string>): boolean {
	if (ids.size === 0) return false;
	const done = edit(label, (doc) =>
		doc.loops.some((l) => ids.has(l.id)) ? { ...doc, loops: renumberLoops(doc.loops.filter((l) => !ids.has(l.id))) } : null
	);
	if (done) refreshActiveLoop(getProject()?.loops);
	return done;
}

export function deleteLoop(id: string): boolean {
	return removeLoops('Boucle supprimée', new Set([id]));
}

export function deleteLoops(ids: readonly string[]): boolean {
	return removeLoops('Boucles supprimées', new Set(ids ?? []));
}
