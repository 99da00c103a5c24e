// Versions of a project's dialogue: create, rename, delete, and the language of the VO.
import { deepCopy } from '../document/clone';
import { AdaptationError } from '../document/errors';
import { phraseFingerprint } from '../document/fingerprint';
import { timecodeWriter } from '../document/timecode';
import type { AdaptationVersion, Cue, Phrase, ProjectDocument } from '../document/types';
import { VERSION_WITH_ADAPTATION } from '../document/version';
import { blankPhrase } from './blankPhrase';
import { drawId, usedIds, type IdSource } from './ids';
import { requireLanguage } from './languages';
import { checkedResult, findVersion, withVersion } from './result';

const NAME_TAKEN = 'Choisissez un nom distinct pour cette version.';

/** The trimmed name, refused when empty or already held by another version of that language. */
function distinctName(project: ProjectDocument, language: string, name: unknown, exceptId: string | null): string {
	const trimmed = typeof name === 'string' ? name.trim() : '';
	if (trimmed === '') throw new AdaptationError('INVALID_NAME', NAME_TAKEN);
	const folded = trimmed.toLocaleLowerCase();
	const clash = (project.adaptation?.versions ?? []).some(
		(v) => v.id !== exceptId && v.language === language && v.name.trim().toLocaleLowerCase() === folded
	);
	if (clash) throw new AdaptationError('INVALID_NAME', NAME_TAKEN);
	return trimmed;
}

export interface CreateVersionOptions {
	/** Source of the new ids (random UUIDs by default). */
	newId?: IdSource;
}

/**
 * A new version holding, for every VO phrase, an empty copy linked to it, on a copy of the VO's
 * tracks. The first version also records the VO language.
 */
export function createVersion(
	project: ProjectDocument,
	sourceLanguage: string,
	language: string,
	name: string,
	options: CreateVersionOptions = {}
): ProjectDocument {
	const lang = requireLanguage(language);
	const existingSource = project.adaptation?.sourceLanguage;
	const source = typeof existingSource === 'string' ? existingSource : requireLanguage(sourceLanguage);
	const trimmed = distinctName(project, lang, name, null);
	const used = usedIds(project);
	const versionId = drawId(used, options.newId);
	const tc = timecodeWriter(project);
	const phrases: Phrase[] = [];
	const cues: Record<string, Cue> = {};
	for (const vo of project.phrases) {
		const copy = blankPhrase(deepCopy(vo), drawId(used, options.newId), tc);
		phrases.push(copy);
		cues[copy.id] = { sourceIds: [vo.id], sourceFingerprints: { [vo.id]: phraseFingerprint(vo) }, validated: false };
	}
	const version: AdaptationVersion = {
		id: versionId,
		language: lang,
		name: trimmed,
		phrases,
		tracks: deepCopy(project.timeline.tracks),
		cues
	};
	const next: ProjectDocument = {
		...project,
		metadata: { ...project.metadata, version: VERSION_WITH_ADAPTATION },
		adaptation: {
			...(project.adaptation ?? {}),
			sourceLanguage: source,
			versions: [...(project.adaptation?.versions ?? []), version]
		}
	};
	return checkedResult(project, next);
}

export function renameVersion(project: ProjectDocument, versionId: string, name: string): ProjectDocument {
	const version = findVersion(project, versionId);
	const trimmed = distinctName(project, version.language, name, version.id);
	if (trimmed === version.name) return project;
	return checkedResult(project, withVersion(project, { ...version, name: trimmed }));
}

/** Removes a version; the adaptation part stays even when no version is left. */
export function deleteVersion(project: ProjectDocument, versionId: string): ProjectDocument {
	findVersion(project, versionId);
	const adaptation = project.adaptation!;
	const next = { ...project, adaptation: { ...adaptation, versions: adaptation.versions.filter((v) => v.id !== versionId) } };
	return checkedResult(project, next);
}

export function setSourceLanguage(project: ProjectDocument, language: string): ProjectDocument {
	if (!project.adaptation)
		throw new AdaptationError('INVALID_DOCUMENT', 'Créez une adaptation avant de modifier la langue de la VO.');
	const lang = requireLanguage(language);
	if (lang === project.adaptation.sourceLanguage) return project;
	return checkedResult(project, { ...project, adaptation: { ...project.adaptation, sourceLanguage: lang } });
}
