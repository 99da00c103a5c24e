// Writing a standalone project as a project of the library: its own copies of the stems, clip
// and takes under its new id, its files, and its row in the projects database. Unlike a
// duplication, a failed copy of the media writes nothing: the new project would otherwise point
// at the original's files and lose them with it.
import { duplicateDeps } from '../archive/duplicateDeps';
import { copyProjectAssets, libraryRow, pointAtCopiedAssets, whileCreating, type DuplicateDeps } from '../archive/duplicate';
import { AdaptationError } from '../document/errors';
import type { LanguageScope } from '../document/scope';
import type { ProjectDocument } from '../document/types';
import { ensureRezeruExtension } from '../state/fileService';
import { errorText } from '../text';
import { standaloneProject } from './standalone';

export type StandaloneDeps = Pick<DuplicateDeps, 'createProjectFiles' | 'createProject' | 'newId' | 'now'>;

export interface CreatedStandalone {
	row: Record<string, unknown> & { id: string; name: string };
	document: ProjectDocument;
	userPath: string;
}

export async function createStandaloneProject(
	project: ProjectDocument,
	scope: LanguageScope,
	target: { name: string; userPath: string },
	deps: StandaloneDeps = duplicateDeps
): Promise<CreatedStandalone> {
	const original = [project.metadata.lastSavePath, project.metadata.appDataPath];
	if (original.includes(ensureRezeruExtension(target.userPath)))
		throw new AdaptationError('INVALID_DOCUMENT', 'Choisissez un autre fichier que celui du projet d’origine.');
	const id = deps.newId();
	const now = deps.now();
	const doc = standaloneProject(project, scope, { id, name: target.name, now: now.toISOString() });
	return whileCreating(id, async () => {
		try {
			pointAtCopiedAssets(doc, await copyProjectAssets(project.metadata.id, id));
		} catch (err) {
			console.error('[adaptation] standalone project: asset copy failed:', err);
			throw new AdaptationError(
				'ASSET_COPY_FAILED',
				`Aucun projet n’a été créé : la copie des médias du projet a échoué (${errorText(err)}).`
			);
		}
		const files = await deps.createProjectFiles(target.name, id, doc, target.userPath);
		const row = await deps.createProject(libraryRow(doc, files, now, null));
		return { row, document: doc, userPath: files.userPath };
	});
}
