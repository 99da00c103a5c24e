// The common end of every adaptation edit: the document check on the result, and the input
// itself when the edit changed nothing.
import { checkDocument } from '../document/checks';
import { sameContent } from '../document/equal';
import { AdaptationError } from '../document/errors';
import type { AdaptationVersion, ProjectDocument } from '../document/types';

export function checkedResult(before: ProjectDocument, after: ProjectDocument): ProjectDocument {
	if (after === before) return before;
	checkDocument(after);
	return sameContent(before, after) ? before : after;
}

export function findVersion(project: ProjectDocument, versionId: string): AdaptationVersion {
	const version = project.adaptation?.versions.find((v) => v.id === versionId);
	if (!version) throw new AdaptationError('VERSION_MISSING', 'Cette version n’existe plus.');
	return version;
}

/** The project with one version replaced. */
export function withVersion(project: ProjectDocument, version: AdaptationVersion): ProjectDocument {
	const adaptation = project.adaptation!;
	return {
		...project,
		adaptation: { ...adaptation, versions: adaptation.versions.map((v) => (v.id === version.id ? version : v)) }
	};
}

/** Phrase ids sort: start, then track, then id in the locale's order. */
export function byStartTrackId<P extends { startTime: number; trackId: number; id: string }>(a: P, b: P): number {
	return a.startTime - b.startTime || a.trackId - b.trackId || a.id.localeCompare(b.id);
}
