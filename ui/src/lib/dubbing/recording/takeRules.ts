// Questions the workspace asks of a project's takes; pure, on the document's own records.
import type { Phrase, ProjectDocument, ProjectDubbing, Take } from '../../document/types';

export function phrasesOfRole(doc: Pick<ProjectDocument, 'phrases'>, roleId: string): Phrase[] {
	return doc.phrases.filter((p) => p.roleId === roleId).sort((a, b) => a.startTime - b.startTime);
}

/** Newest first. */
export function takesOfPhrase(dubbing: ProjectDubbing | null | undefined, phraseId: string): Take[] {
	return (dubbing?.takes ?? [])
		.filter((t) => t.phraseId === phraseId)
		.sort((a, b) => String(b.recordedAt).localeCompare(String(a.recordedAt)));
}

/** Takes whose phrase is gone, in timeline order. */
export function orphanTakes(doc: Pick<ProjectDocument, 'phrases' | 'dubbing'>): Take[] {
	const ids = new Set(doc.phrases.map((p) => p.id));
	return (doc.dubbing?.takes ?? [])
		.filter((t) => !ids.has(t.phraseId))
		.sort((a, b) => a.anchorTime + a.offset - (b.anchorTime + b.offset));
}

export function expectedTakeAnchor(phrase: Pick<Phrase, 'startTime'>, preRoll: number, latency: number): number {
	return Math.max(0, phrase.startTime - preRoll) + latency;
}

/** The take's span lies wholly before or after its phrase. */
export function isTakeMisaligned(take: Pick<Take, 'anchorTime' | 'offset' | 'duration'>, phrase: Pick<Phrase, 'startTime' | 'endTime'>): boolean {
	const from = take.anchorTime + take.offset;
	const to = from + take.duration;
	return to <= phrase.startTime || from >= phrase.endTime;
}

export function hasSelectedTake(dubbing: ProjectDubbing | null | undefined, phraseId: string): boolean {
	const id = dubbing?.selectedTakeByPhrase[phraseId];
	return !!id && dubbing!.takes.some((t) => t.id === id);
}

export function countDubbedPhrases(queue: readonly Pick<Phrase, 'id'>[], dubbing: ProjectDubbing | null | undefined): number {
	return queue.filter((p) => hasSelectedTake(dubbing, p.id)).length;
}

/** The first phrase after `from`, wrapping round, without a circled take; −1 when none. */
export function nextUndubbedIndex(queue: readonly Pick<Phrase, 'id'>[], dubbing: ProjectDubbing | null | undefined, from: number): number {
	const n = queue.length;
	for (let k = 1; k <= n; k++) {
		const i = (((from + k) % n) + n) % n;
		if (!hasSelectedTake(dubbing, queue[i].id)) return i;
	}
	return -1;
}

/** Where a take is heard on the timeline. */
export function audibleSpan(take: Pick<Take, 'anchorTime' | 'offset' | 'duration' | 'trimStart' | 'trimEnd'>): { start: number; end: number } {
	const base = take.anchorTime + take.offset;
	return { start: base + Math.max(0, take.trimStart ?? 0), end: base + take.duration - Math.max(0, take.trimEnd ?? 0) };
}
