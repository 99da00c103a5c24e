// Links between adapted phrases and the VO: changing the sources of one phrase, and adding a
// phrase for every VO phrase the version does not adapt yet.
import { applyBandCommand } from '../document/bandCommand';
import { AdaptationError } from '../document/errors';
import { timecodeWriter } from '../document/timecode';
import type { Phrase, ProjectDocument } from '../document/types';
import { blankPhrase } from './blankPhrase';
import { drawId, usedIds, type IdSource } from './ids';
import { checkedResult, findVersion, withVersion } from './result';
import { cachedFingerprint, sourceIndex } from './status';
import { workView, type IdFilter } from './workFilter';

/**
 * Links an adapted phrase to the given VO phrases. Fingerprints already recorded are kept, so a
 * source that changed stays to be reviewed; the phrase loses its validation.
 */
export function setCueSources(
	project: ProjectDocument,
	versionId: string,
	phraseId: string,
	sourceIds: readonly string[]
): ProjectDocument {
	const version = findVersion(project, versionId);
	const cue = Object.prototype.hasOwnProperty.call(version.cues, phraseId) ? version.cues[phraseId] : undefined;
	if (!cue || !version.phrases.some((p) => p.id === phraseId))
		throw new AdaptationError('CUE_MISSING', 'Cette réplique n’existe plus.');
	const sources = sourceIndex(project);
	const ids = [...new Set(sourceIds)];
	const fingerprints: Record<string, string> = {};
	for (const id of ids) {
		const recorded = cue.sourceIds.includes(id) ? cue.sourceFingerprints[id] : undefined;
		if (typeof recorded === 'string') {
			fingerprints[id] = recorded;
			continue;
		}
		const vo = typeof id === 'string' ? sources.get(id) : undefined;
		if (!vo) throw new AdaptationError('INVALID_DOCUMENT', 'Une nouvelle source est introuvable.');
		fingerprints[id] = cachedFingerprint(vo);
	}
	const next = { sourceIds: ids, sourceFingerprints: fingerprints, validated: false };
	return checkedResult(project, withVersion(project, { ...version, cues: { ...version.cues, [phraseId]: next } }));
}

export interface SourceFilters {
	roleIds?: IdFilter<string>;
	trackIds?: IdFilter<number>;
	newId?: IdSource;
}

/** A new empty phrase for every VO phrase kept by the filters that no phrase of the version adapts. */
export function addNewSources(project: ProjectDocument, versionId: string, filters: SourceFilters = {}): ProjectDocument {
	const version = findVersion(project, versionId);
	const { missing } = workView(project, version, filters.roleIds ?? null, filters.trackIds ?? null);
	if (missing.length === 0) return project;
	const used = usedIds(project);
	const tc = timecodeWriter(project);
	const trackIds = new Set(version.tracks.map((t) => t.id));
	const upserts: Phrase[] = [];
	const sourceIdsByNewCue: Record<string, string[]> = {};
	for (const vo of missing) {
		const trackId = trackIds.has(vo.trackId) ? vo.trackId : version.tracks[0].id;
		const phrase = blankPhrase({ ...vo, trackId }, drawId(used, filters.newId), tc);
		upserts.push(phrase);
		sourceIdsByNewCue[phrase.id] = [vo.id];
	}
	const next = applyBandCommand(project, { kind: 'adaptation', versionId }, { kind: 'replace-cues', upserts, deleteIds: [], sourceIdsByNewCue });
	return checkedResult(project, next);
}
