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

/** VO phrases by id, kept for the last phrase list asked about. */
const sourceIndexes = new WeakMap<readonly Phrase[], Map<string, Phrase>>();

export function sourceIndex(project: ProjectDocument): Map<string, Phrase> {
	let index = sourceIndexes.get(project.phrases);
	if (!index) {
		index = new Map(project.phrases.map((p) => [p.id, p]));
		sourceIndexes.set(project.phrases, index);
	}
	return index;
}

function sourcesChanged(cue: Cue, sources: Map<string, Phrase>): boolean {
	for (const id of cue.sourceIds) {
		const vo = sources.get(id);
		if (!vo || cachedFingerprint(vo) !== cue.sourceFingerprints[id]) return true;
	}
	return false;
}

export function statusOf(phrase: Phrase, cue: Cue, sources: Map<string, Phrase>): ReviewState {
	if (sourcesChanged(cue, sources)) return 'source-changed';
	const written = phrase.text.trim() !== '';
	if (written && cue.validated) return 'validated';
	return written ? 'draft' : 'empty';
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
	return statusOf(phrase, cue, sourceIndex(project));
}

/** Review state of every phrase of a version, by phrase id. */
export function versionStatuses(project: ProjectDocument, versionId: string): Map<string, ReviewState> {
	const version = findVersion(project, versionId);
	const sources = sourceIndex(project);
	const out = new Map<string, ReviewState>();
	for (const p of version.phrases) {
		const cue = cueOf(version, p.id);
		if (cue) out.set(p.id, statusOf(p, cue, sources));
	}
	return out;
}
