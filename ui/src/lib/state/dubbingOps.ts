// The dubbing part of the document: takes, their circling, gain, offset and
// trim, the latency, the mix base and the microphone. Adding and deleting a
// take are history steps (the history keeps which takes exist); the rest is not.
import { deepCopy } from '../document/clone';
import type { ProjectDocument, ProjectDubbing, Take } from '../document/types';
import { ready } from './audioOps';
import { currentProject, edit, getProject } from './project';
import { clamp, write } from './settingsWrite';

function newDubbing(doc: ProjectDocument): ProjectDubbing {
	const hasMe = (doc.audio?.stems ?? []).some(
		(s) => (s.kind === 'instrumental' || s.kind === 'center-cut') && ready(s)
	);
	return { takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: hasMe ? 'me' : 'vo' };
}

export function ensureDubbing(): ProjectDubbing | null {
	const doc = getProject();
	if (!doc) return null;
	if (doc.dubbing) return doc.dubbing;
	const dubbing = newDubbing(doc);
	currentProject.set({ ...doc, dubbing });
	return dubbing;
}

function editDubbing(fn: (d: ProjectDubbing, doc: ProjectDocument) => ProjectDubbing | null): boolean {
	return write(
		(doc) => {
			const current = doc.dubbing ?? newDubbing(doc);
			const next = fn(current, doc);
			if (!next) return null;
			return { ...doc, dubbing: next };
		},
		{ dirty: true, stamp: true }
	);
}

function mapTake(d: ProjectDubbing, takeId: string, fn: (t: Take) => Take): ProjectDubbing | null {
	const take = d.takes.find((t) => t.id === takeId);
	if (!take) return null;
	return { ...d, takes: d.takes.map((t) => (t === take ? fn(t) : t)) };
}

// One history step: undone, the take goes (or comes back) with its circling.
function editTakes(label: string, fn: (d: ProjectDubbing) => ProjectDubbing | null): boolean {
	return edit(label, (doc) => {
		const next = fn(doc.dubbing ?? newDubbing(doc));
		return next ? { ...doc, dubbing: next } : null;
	});
}

export function addDubbingTake(take: Take, select = true, label = 'Prise enregistrée'): boolean {
	return editTakes(label, (d) => {
		const copy = deepCopy(take);
		const selected = { ...d.selectedTakeByPhrase };
		if (select || !selected[copy.phraseId]) selected[copy.phraseId] = copy.id;
		return { ...d, takes: [...d.takes, copy], selectedTakeByPhrase: selected };
	});
}

function newestTakeOf(takes: readonly Take[], phraseId: string): Take | undefined {
	return takes
		.filter((t) => t.phraseId === phraseId)
		.sort((a, b) => String(b.recordedAt).localeCompare(String(a.recordedAt)))[0];
}

export function deleteDubbingTake(takeId: string): boolean {
	return editTakes('Prise supprimée', (d) => {
		const take = d.takes.find((t) => t.id === takeId);
		if (!take) return null;
		const takes = d.takes.filter((t) => t !== take);
		const selected = { ...d.selectedTakeByPhrase };
		if (selected[take.phraseId] === takeId) {
			const newest = newestTakeOf(takes, take.phraseId);
			if (newest) selected[take.phraseId] = newest.id;
			else delete selected[take.phraseId];
		}
		return { ...d, takes, selectedTakeByPhrase: selected };
	});
}

export function selectDubbingTake(phraseId: string, takeId: string): boolean {
	return editDubbing((d) =>
		d.selectedTakeByPhrase[phraseId] === takeId ? null : { ...d, selectedTakeByPhrase: { ...d.selectedTakeByPhrase, [phraseId]: takeId } }
	);
}

export function reattachDubbingTake(takeId: string, phraseId: string): boolean {
	return editDubbing((d) => {
		const take = d.takes.find((t) => t.id === takeId);
		if (!take || take.phraseId === phraseId) return null;
		const selected = { ...d.selectedTakeByPhrase };
		if (selected[take.phraseId] === takeId) delete selected[take.phraseId];
		if (!selected[phraseId]) selected[phraseId] = takeId;
		return { ...d, takes: d.takes.map((t) => (t === take ? { ...t, phraseId } : t)), selectedTakeByPhrase: selected };
	});
}

export function setTakeGain(takeId: string, gain: number): boolean {
	const g = typeof gain === 'number' && Number.isFinite(gain) ? clamp(gain, 0, 4) : 1;
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, gain: g })));
}

export function setTakeOffset(takeId: string, seconds: number): boolean {
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, offset: seconds })));
}

export function realignTake(takeId: string, time: number): boolean {
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, anchorTime: time })));
}

export function setTakeTrim(takeId: string, start: number, end: number): boolean {
	return editDubbing((d) =>
		mapTake(d, takeId, (t) => {
			const duration = Number.isFinite(t.duration) ? t.duration : 0;
			const s = Number.isFinite(start) ? start : 0;
			const e = Number.isFinite(end) ? end : 0;
			const trimStart = clamp(s, 0, Math.max(0, duration - 0.05));
			// Float dust (1 − 0.95 − 0.05) must not leave a trim of 1e-17 s.
			const room = Math.max(0, duration - trimStart - 0.05);
			const trimEnd = clamp(e, 0, room < 1e-9 ? 0 : room);
			return { ...t, trimStart, trimEnd };
		})
	);
}

export function setDubbingLatency(seconds: number): boolean {
	return editDubbing((d) => ({ ...d, latencyOffset: seconds }));
}

export function setDubbingMixBase(base: 'me' | 'vo'): boolean {
	return editDubbing((d) => ({ ...d, mixBase: base }));
}

export function setDubbingMicDevice(deviceId: string): boolean {
	return editDubbing((d) => ({ ...d, micDeviceId: deviceId }));
}
