import { checkDocument } from './checks';
import { assertNotNewerFormat, targetVersion } from './version';
import type { ProjectDocument } from './types';

/**
 * The document as it is written: `timeline.inPoint`/`outPoint` dropped,
 * newer formats refused, a multilingual document checked whole, and the
 * version set by the version rule. The given document is left untouched.
 */
export function prepareProjectForSave(doc: ProjectDocument): ProjectDocument {
	const { inPoint: _in, outPoint: _out, ...timeline } = doc.timeline ?? ({} as ProjectDocument['timeline']);
	const copy: ProjectDocument = { ...doc, timeline: timeline as ProjectDocument['timeline'] };
	assertNotNewerFormat(copy);
	if (copy.adaptation !== undefined) checkDocument(copy);
	const version = targetVersion(copy.metadata?.version, copy.adaptation !== undefined);
	copy.metadata = { ...copy.metadata, version };
	return copy;
}

/** Two-space JSON text with the keys in the order they were added, no trailing newline. */
export function serialiseDocument(doc: unknown): string {
	return JSON.stringify(doc, null, 2);
}

export function serialiseProject(doc: ProjectDocument): string {
	return serialiseDocument(prepareProjectForSave(doc));
}
