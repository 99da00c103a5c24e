// What a finished shot detection does to a document: the automatic bookmarks are replaced by one
// per cut, the manual ones are kept, and the threshold used and the time of the run are recorded.
import { newId } from '../../document/ids';
import { timecodeWriter } from '../../document/timecode';
import type { Bookmark, ProjectDocument } from '../../document/types';

export const DEFAULT_THRESHOLD = 0.3;
export const MIN_THRESHOLD = 0.05;
export const MAX_THRESHOLD = 0.95;

/** Every threshold used or stored lies within 0.05..0.95; anything unreadable is the default. */
export function clampThreshold(value: unknown): number {
	const v = typeof value === 'number' && Number.isFinite(value) ? value : DEFAULT_THRESHOLD;
	return Math.min(MAX_THRESHOLD, Math.max(MIN_THRESHOLD, v));
}

/** The document's stored threshold as stored (the default without one). */
export function storedThreshold(project: ProjectDocument | null | undefined): number {
	const t = project?.timeline?.shotDetection?.threshold;
	return typeof t === 'number' && Number.isFinite(t) ? t : DEFAULT_THRESHOLD;
}

/**
 * The document after a run: manual bookmarks in their order, then one automatic bookmark per cut
 * in the order received; `timeline.shotDetection` holds the threshold and `lastRunAt`.
 */
export function applyDetectionResult(project: ProjectDocument, cuts: readonly number[], threshold: number, nowIso: string): ProjectDocument {
	const tc = timecodeWriter(project);
	const kept = (project.bookmarks ?? []).filter((b) => b.source !== 'auto');
	const added: Bookmark[] = [];
	for (const t of cuts) {
		if (typeof t !== 'number' || !Number.isFinite(t) || t < 0) continue;
		added.push({ id: newId(), timecode: t, timecodeString: tc(t), label: '', source: 'auto' });
	}
	return {
		...project,
		metadata: { ...project.metadata, updatedAt: nowIso },
		timeline: { ...project.timeline, shotDetection: { threshold: clampThreshold(threshold), lastRunAt: nowIso } },
		bookmarks: kept.concat(added)
	};
}
