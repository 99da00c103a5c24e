// What one history step keeps of a document, and how a step is put back.
import { withDocumentTimecodes } from '../document/phrase';
import type { Loop, Phrase, ProjectDocument, ProjectDubbing, Role, Take, Track } from '../document/types';

/** The editable content one history step keeps. */
export interface HistorySnapshot {
	adaptation: ProjectDocument['adaptation'] | null;
	transcriptionLanguage: string | null;
	phrases: Phrase[];
	roles: Role[];
	bookmarks: ProjectDocument['bookmarks'];
	loops: Loop[];
	tracks: Track[];
	totalDuration: number;
	durationSource: string;
	/** The three optional parts are undefined when the document has none, so a restore gives none back. */
	startTimecodeOffset: number | undefined;
	roleCategories: ProjectDocument['roleCategories'] | undefined;
	customSigns: ProjectDocument['customSigns'] | undefined;
	/**
	 * The recorded takes and their circling: a take is recorded and thrown away as an edit is.
	 * The other settings of the dubbing part (gains, nudges, latency) are not undoable.
	 */
	takes: readonly Take[];
	selectedTakeByPhrase: Record<string, string>;
}

export function durationSourceOf(doc: ProjectDocument): string {
	const s = doc.video?.source;
	return JSON.stringify([
		s?.path ?? null,
		s?.duration ?? null,
		s?.fps ?? null,
		s?.clip ?? null,
		doc.video?.videoInfo?.durationSec ?? null
	]);
}

export function snapshotOf(doc: ProjectDocument): HistorySnapshot {
	return {
		adaptation: doc.adaptation ?? null,
		transcriptionLanguage: doc.metadata?.transcriptionLanguage ?? null,
		phrases: doc.phrases,
		roles: doc.roles,
		bookmarks: doc.bookmarks,
		loops: doc.loops,
		tracks: doc.timeline.tracks,
		totalDuration: doc.timeline.totalDuration,
		durationSource: durationSourceOf(doc),
		startTimecodeOffset: doc.timeline.startTimecodeOffset,
		roleCategories: doc.roleCategories,
		customSigns: doc.customSigns,
		takes: doc.dubbing?.takes ?? [],
		selectedTakeByPhrase: doc.dubbing?.selectedTakeByPhrase ?? {}
	};
}

function newestTakeOf(takes: readonly Take[], phraseId: string): Take | undefined {
	return takes
		.filter((t) => t.phraseId === phraseId)
		.sort((a, b) => String(b.recordedAt).localeCompare(String(a.recordedAt)))[0];
}

/**
 * The takes of a snapshot written back: the snapshot says which takes exist; a take that stays
 * keeps its record as it is now (its gain, nudge or trims edited since), a take brought back
 * comes as it was and is circled again where it was. The other circlings are today's, and a
 * phrase whose circled take went circles the one it had in the snapshot, else its newest.
 */
function restoreTakes(current: ProjectDubbing, snap: Pick<HistorySnapshot, 'takes' | 'selectedTakeByPhrase'>): ProjectDubbing {
	const now = new Map(current.takes.map((t) => [t.id, t]));
	const takes = snap.takes.map((t) => now.get(t.id) ?? t);
	const ids = new Set(takes.map((t) => t.id));
	const selected: Record<string, string> = {};
	for (const [phrase, id] of Object.entries(current.selectedTakeByPhrase)) if (ids.has(id)) selected[phrase] = id;
	for (const [phrase, id] of Object.entries(snap.selectedTakeByPhrase)) if (ids.has(id) && !now.has(id)) selected[phrase] = id;
	for (const phrase of Object.keys(current.selectedTakeByPhrase)) {
		if (selected[phrase]) continue;
		const before = snap.selectedTakeByPhrase[phrase];
		const next = before && ids.has(before) ? before : newestTakeOf(takes, phrase)?.id;
		if (next) selected[phrase] = next;
	}
	return { ...current, takes, selectedTakeByPhrase: selected };
}

const sameTakes = (d: ProjectDubbing, snap: HistorySnapshot) =>
	d.takes.length === snap.takes.length && d.takes.every((t, i) => t.id === snap.takes[i].id);

/** An optional key written back as the snapshot held it: absent stays absent. */
function setOrDrop<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
	if (value === undefined) delete target[key];
	else target[key] = value;
}

/** Writes a snapshot back into the current document. */
export function restoreSnapshot(doc: ProjectDocument, snap: HistorySnapshot): ProjectDocument {
	const timeline = { ...doc.timeline, tracks: snap.tracks };
	setOrDrop(timeline, 'startTimecodeOffset', snap.startTimecodeOffset);
	const sameVideo = snap.durationSource === durationSourceOf(doc);
	if (sameVideo) timeline.totalDuration = snap.totalDuration;
	const next: ProjectDocument = {
		...doc,
		phrases: snap.phrases,
		roles: snap.roles,
		bookmarks: snap.bookmarks,
		loops: snap.loops,
		timeline
	};
	if (doc.dubbing && !sameTakes(doc.dubbing, snap)) next.dubbing = restoreTakes(doc.dubbing, snap);
	setOrDrop(next, 'customSigns', snap.customSigns);
	setOrDrop(next, 'roleCategories', snap.roleCategories);
	if ('adaptation' in snap) {
		if (snap.adaptation) next.adaptation = snap.adaptation;
		else delete next.adaptation;
	}
	if ('transcriptionLanguage' in snap) {
		const metadata = { ...doc.metadata };
		if (snap.transcriptionLanguage) metadata.transcriptionLanguage = snap.transcriptionLanguage;
		else delete metadata.transcriptionLanguage;
		next.metadata = metadata;
	}
	// The snapshot's timecode texts were written at the frame rate of its time;
	// a video changed since (another rate) needs them written again.
	return sameVideo ? next : withDocumentTimecodes(next);
}
