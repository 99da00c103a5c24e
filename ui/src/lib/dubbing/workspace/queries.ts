// Read-only questions the workspace asks of the project's `dubbing` part: the queue of a role,
// the takes of a phrase, orphans, where a take should sit and whether it drifted away.
import type { Phrase, ProjectDocument, ProjectDubbing, Take } from '../../document/types';

/** The phrases of a role sorted by start time (the recording queue). */
export function phrasesOfRole(doc: Pick<ProjectDocument, 'phrases'>, roleId: string | null): Phrase[] {
	if (!roleId) return [];
	return doc.phrases.filter((p) => p.roleId === roleId).sort((a, b) => a.startTime - b.startTime);
}

/** The takes of a phrase, newest first. */
export function takesOfPhrase(dubbing: ProjectDubbing | null | undefined, phraseId: string): Take[] {
	return (dubbing?.takes ?? [])
		.filter((t) => t.phraseId === phraseId)
		.sort((a, b) => String(b.recordedAt).localeCompare(String(a.recordedAt)));
}

/** Takes whose phrase is gone, in timeline order. */
export function orphanTakes(doc: Pick<ProjectDocument, 'phrases' | 'dubbing'>): Take[] {
	const ids = new Set(doc.phrases.map((p) => p.id));
	return (doc.dubbing?.takes ?? []).filter((t) => !ids.has(t.phraseId)).sort((a, b) => a.anchorTime + a.offset - (b.anchorTime + b.offset));
}

export const expectedTakeAnchor = (phrase: Pick<Phrase, 'startTime'>, preRoll: number, latency: number): number =>
	Math.max(0, phrase.startTime - preRoll) + latency;

/** The take's file span lies wholly before or after its phrase. */
export function isTakeMisaligned(take: Take, phrase: Pick<Phrase, 'startTime' | 'endTime'>): boolean {
	const from = take.anchorTime + take.offset;
	return from + take.duration <= phrase.startTime || from >= phrase.endTime;
}

export function hasSelectedTake(dubbing: ProjectDubbing | null | undefined, phraseId: string): boolean {
	const id = dubbing?.selectedTakeByPhrase?.[phraseId];
	return !!id && (dubbing?.takes ?? []).some((t) => t.id === id);
}

export function selectedTakeOf(dubbing: ProjectDubbing | null | undefined, phraseId: string): Take | null {
	const id = dubbing?.selectedTakeByPhrase?.[phraseId];
	return (id && dubbing?.takes.find((t) => t.id === id)) || null;
}

export const countDubbedPhrases = (queue: readonly Phrase[], dubbing: ProjectDubbing | null | undefined): number =>
	queue.filter((p) => hasSelectedTake(dubbing, p.id)).length;

/** The first phrase after `from`, wrapping round, without a circled take; −1 when all have one. */
export function nextUndubbedIndex(queue: readonly Phrase[], dubbing: ProjectDubbing | null | undefined, from: number): number {
	const n = queue.length;
	for (let k = 1; k <= n; k++) {
		const i = (((from + k) % n) + n) % n;
		if (!hasSelectedTake(dubbing, queue[i].id)) return i;
	}
	return -1;
}

/** The audible part of a take on the timeline. */
export function audibleSpan(take: Pick<Take, 'anchorTime' | 'offset' | 'duration' | 'trimStart' | 'trimEnd'>): { start: number; end: number } {
	const at = take.anchorTime + take.offset;
	return { start: at + Math.max(0, take.trimStart ?? 0), end: at + take.duration - Math.max(0, take.trimEnd ?? 0) };
}
