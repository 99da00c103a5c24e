// What the workspace shows of the VO and a version under a role or track filter, the roles a
// filter offers, and how far the version is written and validated.
import type { AdaptationVersion, Phrase, ProjectDocument, Track } from '../document/types';
import type { BandData } from '../band/editingPorts';
import { findVersion } from './result';
import { statusOf } from './status';

export const PLACEHOLDER_TRACK_NAME = 'Aucune réplique';
/** Colour of the roles a filter lists without the project knowing them. */
export const NEUTRAL_ROLE_COLOR = '#71717a';

export type IdFilter<T> = readonly T[] | null;

const roleKey = (p: Phrase) => p.roleId ?? '';

function placeholderTrack(id: number): Track {
	return { id, name: PLACEHOLDER_TRACK_NAME, height: 56, isVisible: true, isLocked: false };
}

function orPlaceholder(tracks: Track[], all: readonly Track[]): Track[] {
	return tracks.length > 0 ? tracks : [placeholderTrack(all[0]?.id ?? 0)];
}

export interface WorkView {
	source: BandData;
	target: BandData;
	/** VO phrases kept by the filters and linked by no phrase of the version. */
	missing: Phrase[];
}

/** The VO and version sides as filtered for work. */
export function filterForWork(
	project: ProjectDocument,
	versionId: string,
	roleIds: IdFilter<string>,
	trackIds: IdFilter<number>
): WorkView {
	return workView(project, findVersion(project, versionId), roleIds, trackIds);
}

function linkedSourceIds(version: AdaptationVersion, phrases: readonly Phrase[]): Set<string> {
	const out = new Set<string>();
	for (const p of phrases) for (const id of version.cues[p.id]?.sourceIds ?? []) out.add(id);
	return out;
}

export function workView(
	project: ProjectDocument,
	version: AdaptationVersion,
	roleIds: IdFilter<string>,
	trackIds: IdFilter<number>
): WorkView {
	const roles = roleIds ? new Set(roleIds) : null;
	const tracks = trackIds ? new Set(trackIds) : null;
	const roleKept = (p: Phrase) => !roles || roles.has(roleKey(p));
	const target = version.phrases.filter((p) => roleKept(p) && (!tracks || tracks.has(p.trackId)));
	const linkedByAny = linkedSourceIds(version, version.phrases);
	if (!tracks) {
		const source = project.phrases.filter(roleKept);
		return {
			source: { tracks: project.timeline.tracks, phrases: source },
			target: { tracks: version.tracks, phrases: target },
			missing: source.filter((p) => !linkedByAny.has(p.id))
		};
	}
	const linkedByKept = linkedSourceIds(version, target);
	const versionTrackIds = new Set(version.tracks.map((t) => t.id));
	const firstTrack = version.tracks[0]?.id ?? 0;
	const missing = project.phrases.filter(
		(p) => !linkedByAny.has(p.id) && roleKept(p) && tracks.has(versionTrackIds.has(p.trackId) ? p.trackId : firstTrack)
	);
	const missingIds = new Set(missing.map((p) => p.id));
	const source = project.phrases.filter((p) => linkedByKept.has(p.id) || missingIds.has(p.id));
	const sourceTrackIds = new Set(source.map((p) => p.trackId));
	return {
		source: {
			tracks: orPlaceholder(
				project.timeline.tracks.filter((t) => sourceTrackIds.has(t.id)),
				project.timeline.tracks
			),
			phrases: source
		},
		target: { tracks: orPlaceholder(version.tracks.filter((t) => tracks.has(t.id)), version.tracks), phrases: target },
		missing
	};
}

export interface Completion {
	total: number;
	written: number;
	review: number;
	validated: number;
	missing: number;
	remaining: number;
	percent: number;
	validatedPercent: number;
}

/** Written and validated figures of a version under the filters. */
export function versionCompletion(
	project: ProjectDocument,
	versionId: string,
	roleIds: IdFilter<string>,
	trackIds: IdFilter<number>
): Completion {
	const version = findVersion(project, versionId);
	const view = workView(project, version, roleIds, trackIds);
	let written = 0;
	let review = 0;
	let validated = 0;
	for (const p of view.target.phrases) {
		const cue = version.cues[p.id];
		const status = cue ? statusOf(project, p, cue) : 'empty';
		const isWritten = p.text.trim() !== '';
		if (isWritten) written++;
		if (status === 'source-changed') review++;
		else if (isWritten && cue?.validated) validated++;
	}
	const missing = view.missing.length;
	const total = view.target.phrases.length + missing;
	return {
		total,
		written,
		review,
		validated,
		missing,
		remaining: total - written,
		percent: total === 0 ? 0 : Math.floor((written / total) * 100),
		validatedPercent: total === 0 ? 0 : (validated / total) * 100
	};
}

export interface FilterRole {
	id: string;
	name: string;
	color: string;
	/** False for an id a phrase uses that the project has no role for. */
	known: boolean;
}

/** The project's roles in order, then the role ids phrases use without a role behind them. */
export function filterRoleList(project: ProjectDocument): FilterRole[] {
	const roles = [...project.roles].sort((a, b) => a.sortOrder - b.sortOrder);
	const out: FilterRole[] = roles.map((r) => ({ id: r.id, name: r.name, color: r.color, known: true }));
	const seen = new Set(roles.map((r) => r.id));
	const texts = [project.phrases, ...(project.adaptation?.versions ?? []).map((v) => v.phrases)];
	for (const phrases of texts) {
		for (const p of phrases) {
			const id = roleKey(p);
			if (seen.has(id)) continue;
			seen.add(id);
			out.push({ id, name: id === '' ? 'Sans rôle' : 'Rôle absent', color: NEUTRAL_ROLE_COLOR, known: false });
		}
	}
	return out;
}
