// A project reduced to one language scope: the VO, or one version's phrases and tracks in place
// of the VO's, as exports and standalone copies take it.
import { deepCopy } from './clone';
import { AdaptationError } from './errors';
import type { ProjectDocument } from './types';

export type LanguageScope = { kind: 'source' } | { kind: 'adaptation'; versionId: string };

/**
 * A deep copy holding the scope's phrases (none selected) and tracks, without the adaptation
 * part. For a version, an empty output file name becomes the slug of "{project}-{language}-{version}"
 * and the dubbing part goes (its takes belong to the VO).
 */
export function documentForScope(doc: ProjectDocument, scope: LanguageScope, slug: (text: string) => string): ProjectDocument {
	const copy = deepCopy(doc);
	let phrases = copy.phrases;
	let tracks = copy.timeline.tracks;
	if (scope.kind === 'adaptation') {
		const version = copy.adaptation?.versions.find((v) => v.id === scope.versionId);
		if (!version) throw new AdaptationError('VERSION_MISSING', 'Cette version n’existe plus.');
		phrases = version.phrases;
		tracks = version.tracks;
		if (!copy.export?.outputFilename?.toString().trim()) {
			copy.export = { ...(copy.export ?? {}), outputFilename: slug(`${copy.metadata.name}-${version.language}-${version.name}`) };
		}
		delete (copy as Partial<ProjectDocument>).dubbing;
	}
	const { selectedPhraseId: _dropped, ...timeline } = copy.timeline;
	delete (copy as Partial<ProjectDocument>).adaptation;
	return { ...copy, phrases: phrases.map((p) => ({ ...p, isSelected: false })), timeline: { ...timeline, tracks } };
}
