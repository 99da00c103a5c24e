// New adapted phrases: one at the playhead with no source, or one adapting a VO phrase.
import { applyBandCommand } from '../document/bandCommand';
import { AdaptationError } from '../document/errors';
import { MIN_SEGMENT_DURATION } from '../document/segments';
import { projectFps, timecodeWriter } from '../document/timecode';
import type { AdaptationVersion, ProjectDocument, Track } from '../document/types';
import { blankPhrase } from './blankPhrase';
import { isFreshId, usedIds, type IdSource } from './ids';
import { newId as randomId } from '../document/ids';
import { checkedResult, findVersion } from './result';

const UNLOCKED_TRACK = 'Choisissez une piste déverrouillée.';
/** Length of a phrase added at the playhead, cut at the band's end. */
export const ADDED_PHRASE_SECONDS = 2;

function freshPhraseId(project: ProjectDocument, source: IdSource): string {
	const id = source();
	if (!isFreshId(id, usedIds(project)))
		throw new AdaptationError('INVALID_DOCUMENT', 'Identifiant de réplique déjà utilisé.');
	return id;
}

export interface AddedPhrasePlace {
	time: number;
	trackId: number;
	roleId?: string | null;
}

/** An empty phrase of two seconds (less at the band's end) from the frame nearest `time`. */
export function addAdaptedPhrase(
	project: ProjectDocument,
	versionId: string,
	place: AddedPhrasePlace,
	options: { newId?: IdSource } = {}
): ProjectDocument {
	const version = findVersion(project, versionId);
	const track = version.tracks.find((t) => t.id === place.trackId);
	if (!track || track.isLocked) throw new AdaptationError('INVALID_DOCUMENT', UNLOCKED_TRACK);
	const fps = projectFps(project);
	const time = Number.isFinite(place.time) ? place.time : 0;
	const start = Math.max(0, Math.round(time * fps) / fps);
	const end = Math.min(start + ADDED_PHRASE_SECONDS, project.timeline.totalDuration);
	if (!(end - start >= MIN_SEGMENT_DURATION - 1e-9))
		throw new AdaptationError('INVALID_DOCUMENT', 'Placez le curseur avant la fin de la bande.');
	const id = freshPhraseId(project, options.newId ?? randomId);
	const roleId = place.roleId ? place.roleId : undefined;
	const phrase = blankPhrase({ startTime: start, endTime: end, trackId: track.id, ...(roleId ? { roleId } : {}) }, id, timecodeWriter(project));
	const next = applyBandCommand(
		project,
		{ kind: 'adaptation', versionId },
		{ kind: 'replace-cues', upserts: [phrase], deleteIds: [], sourceIdsByNewCue: { [id]: [] } }
	);
	return checkedResult(project, next);
}

function linksSource(version: AdaptationVersion, sourceId: string): boolean {
	return Object.values(version.cues).some((cue) => cue.sourceIds.includes(sourceId));
}

function unlockedTrackFor(version: AdaptationVersion, trackId: number): Track {
	const same = version.tracks.find((t) => t.id === trackId && !t.isLocked);
	const track = same ?? version.tracks.find((t) => !t.isLocked);
	if (!track) throw new AdaptationError('INVALID_DOCUMENT', UNLOCKED_TRACK);
	return track;
}

/** An empty copy of a VO phrase linked to it; nothing when the version already adapts it. */
export function adaptSourcePhrase(
	project: ProjectDocument,
	versionId: string,
	sourceId: string,
	options: { newId?: IdSource } = {}
): ProjectDocument {
	const version = findVersion(project, versionId);
	const vo = project.phrases.find((p) => p.id === sourceId);
	if (!vo) throw new AdaptationError('CUE_MISSING', 'Cette réplique VO n’existe plus.');
	if (linksSource(version, sourceId)) return project;
	const track = unlockedTrackFor(version, vo.trackId);
	const id = freshPhraseId(project, options.newId ?? randomId);
	const phrase = blankPhrase({ ...vo, trackId: track.id }, id, timecodeWriter(project));
	const next = applyBandCommand(
		project,
		{ kind: 'adaptation', versionId },
		{ kind: 'replace-cues', upserts: [phrase], deleteIds: [], sourceIdsByNewCue: { [id]: [vo.id] } }
	);
	return checkedResult(project, next);
}
