// A version (or the VO) made into a project of its own: its phrases and tracks as the project's,
// no adaptation, dubbing or library links left, in the format read without adaptation.
import { nowIso } from '../document/ids';
import { documentForScope, type LanguageScope } from '../document/scope';
import type { ProjectDocument } from '../document/types';
import { VERSION_WITHOUT_ADAPTATION } from '../document/version';
import { fileSlug } from '../text/slug';
import { findVersion } from './result';

export interface StandaloneIdentity {
	id: string;
	name: string;
	/** Creation time of the new project (now by default). */
	now?: string;
}

export function standaloneProject(project: ProjectDocument, scope: LanguageScope, identity: StandaloneIdentity): ProjectDocument {
	const language =
		scope.kind === 'adaptation'
			? findVersion(project, scope.versionId).language
			: project.adaptation?.sourceLanguage || project.metadata.transcriptionLanguage;
	const doc = documentForScope(project, scope, (text) => fileSlug(text));
	delete (doc as Partial<ProjectDocument>).dubbing;
	delete (doc as Record<string, unknown>).waveformCache;
	const { lastSavePath: _s, appDataPath: _a, seriesId: _r, links: _l, transcriptionLanguage: _t, ...metadata } = doc.metadata;
	const at = identity.now ?? nowIso();
	return {
		...doc,
		metadata: {
			...metadata,
			id: identity.id,
			name: identity.name,
			...(language ? { transcriptionLanguage: language } : {}),
			version: VERSION_WITHOUT_ADAPTATION,
			kind: 'full',
			createdAt: at,
			updatedAt: at
		}
	};
}
