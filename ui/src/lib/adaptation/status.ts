// Review state of adapted phrases: a changed or vanished source first, then validation, then
// whether a text was written.
import { AdaptationError } from '../document/errors';
import { phraseFingerprint } from '../document/fingerprint';
import type { AdaptationVersion, Cue, Phrase, ProjectDocument } from '../document/types';
import type { ReviewState } from '../band/editingPorts';
import { findVersion } from './result';

export type { ReviewState };

// Documents are never changed in place, so a phrase object keeps its fingerprint.
const fingerprints = new WeakMap<Phrase, string>();

export function cachedFingerprint(phrase: Phrase): string {
	let fp = fingerprints.get(phrase);
	if (fp === undefined) {
		fp = phraseFingerprint(phrase);
		fingerprints.set(phrase, fp);
	}
	return fp;
}

// VO phrases by id, and their fingerprints, for the last phrase list asked about. Edits replace
// a few phrases of a long list, so the next list's index is patched from the previous one: only
// the stretch between the common head and tail is looked at. Callers use an index within one
// call and never keep it.
interface SourceIndex {
	phrases: readonly Phrase[];
	byId: Map<string, Phrase>;
	fingerprints: Map<string, string>;
}
let lastIndex: SourceIndex | null = null;

function buildIndex(phrases: readonly Phrase[]): SourceIndex {
	const byId = new Map<string, Phrase>();
	for (const p of phrases) byId.set(p.id, p);
	return { phrases, byId, fingerprints: new Map() };
}

/** The previous index patched to `next`, or null when too much of the list changed. */
function patchedIndex(prev: SourceIndex, next: readonly Phrase[]): SourceIndex | null {
	const old = prev.phrases;
	let head = 0;
	const shorter = Math.min(old.length, next.length);
	while (head < shorter && old[head] === next[head]) head++;
	let tail = 0;
	while (tail < shorter - head && old[old.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
	const removed = old.length - head - tail;
	const added = next.length - head - tail;
	if (removed + added > next.length / 4) return null;
	const { byId, fingerprints } = prev;
	for (let i = head; i < head + removed; i++) {
		const p = old[i];
		if (byId.get(p.id) === p) byId.delete(p.id);
		fingerprints.delete(p.id);
	}
	for (let i = head; i < head + added; i++) {
		byId.set(next[i].id, next[i]);
		fingerprints.delete(next[i].id);
	}
	return { phrases: next, byId, fingerprints };
}

function sourceState(project: ProjectDocument): SourceIndex {
	const phrases = project.phrases;
	if (lastIndex?.phrases === phrases) return lastIndex;
	lastIndex = (lastIndex && patchedIndex(lastIndex, phrases)) ?? buildIndex(phrases);
	return lastIndex;
}

export function sourceIndex(project: ProjectDocument): Map<string, Phrase> {
	return sourceState(project).byId;
}

function sourcesChanged(cue: Cue, sources: SourceIndex): boolean {
	const ids = cue.sourceIds;
	for (let i = 0; i < ids.length; i++) {
		const id = ids[i];
		let fp = sources.fingerprints.get(id);
		if (fp === undefined) {
			const vo = sources.byId.get(id);
			if (!vo) return true;
			fp = cachedFingerprint(vo);
			sources.fingerprints.set(id, fp);
		}
		if (fp !== cue.sourceFingerprints[id]) return true;
	}
	return false;
}

function statusIn(phrase: Phrase, cue: Cue, sources: SourceIndex): ReviewState {
	if (sourcesChanged(cue, sources)) return 'source-changed';
	const written = phrase.text.trim() !== '';
	if (written && cue.validated) return 'validated';
	return written ? 'draft' : 'empty';
}

/** Review state of a phrase of a version of `project`. */
export function statusOf(project: ProjectDocument, phrase: Phrase, cue: Cue): ReviewState {
	return statusIn(phrase, cue, sourceState(project));
}

function cueOf(version: AdaptationVersion, phraseId: string): Cue | undefined {
	return Object.prototype.hasOwnProperty.call(version.cues, phraseId) ? version.cues[phraseId] : undefined;
}

/** Review state of one adapted phrase. */
export function cueStatus(project: ProjectDocument, versionId: string, phraseId: string): ReviewState {
	const version = findVersion(project, versionId);
	const phrase = version.phrases.find((p) => p.id === phraseId);
	const cue = cueOf(version, phraseId);
	if (!phrase || !cue) throw new AdaptationError('CUE_MISSING', 'Cette réplique n’existe plus.');
	return statusOf(project, phrase, cue);
}

/** Review state of every phrase of a version, by phrase id. */
export function versionStatuses(project: ProjectDocument, versionId: string): Map<string, ReviewState> {
	const version = findVersion(project, versionId);
	const sources = sourceState(project);
	const out = new Map<string, ReviewState>();
	for (const p of version.phrases) {
		const cue = cueOf(version, p.id);
		if (cue) out.set(p.id, statusIn(p, cue, sources));
	}
	return out;
}
