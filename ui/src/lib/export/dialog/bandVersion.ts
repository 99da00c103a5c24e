// The band version an export draws ("source" for the VO, else an adaptation version id): the
// export dialog's "Version à exporter" choice, kept while the application runs so the preview
// mode paints the band of the version that will be exported.
import { writable } from 'svelte/store';
import { documentForScope } from '../../document/scope';
import type { ProjectDocument } from '../../document/types';
import { safeFileName } from '../names';

export const SOURCE_VERSION = 'source';

/** The dialog's last choice and the project it was made for; null before any dialog opened. */
export const chosenBandVersion = writable<{ projectId: string; version: string } | null>(null);

/** The first candidate that is the VO or one of the project's versions, else the VO. */
export function pickBandVersion(project: ProjectDocument, candidates: ReadonlyArray<string | null | undefined>): string {
	const ids = new Set((project.adaptation?.versions ?? []).map((v) => v.id));
	for (const c of candidates) {
		if (c === SOURCE_VERSION) return SOURCE_VERSION;
		if (c && ids.has(c)) return c;
	}
	return SOURCE_VERSION;
}

/** The dialog's choice when it was made for this project. */
export function chosenFor(project: ProjectDocument, chosen: { projectId: string; version: string } | null): string | null {
	return chosen && chosen.projectId === project.metadata.id ? chosen.version : null;
}

/** The project with the version's phrases and tracks, as its export draws the band. */
export function bandVersionProject(project: ProjectDocument, version: string): ProjectDocument {
	if (version === SOURCE_VERSION || !project.adaptation?.versions.some((v) => v.id === version)) return project;
	return documentForScope(project, { kind: 'adaptation', versionId: version }, safeFileName);
}
