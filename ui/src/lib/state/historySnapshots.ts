// What one history step keeps of a document, and how a step is put back.
import { withDocumentTimecodes } from '../document/phrase';
import type { Loop, Phrase, ProjectDocument, Role, Track } from '../document/types';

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
		customSigns: doc.customSigns
	};
}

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
