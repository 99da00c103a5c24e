// The workspace's own state (which version is edited, beside the VO or not, what is selected and
// filtered) and the rules that move it: choosing a language, and keeping it true to the project.
import { AdaptationError } from '../../document/errors';
import type { ProjectDocument } from '../../document/types';
import { workView, type IdFilter } from '../workFilter';

export type FocusMode = 'role' | 'track';
export type FocusedBand = 'target' | 'source';

export interface WorkspaceState {
	active: boolean;
	compareSource: boolean;
	versionId: string | null;
	targetIds: string[];
	sourceIds: string[];
	roleIds: string[] | null;
	focusMode: FocusMode;
	trackIds: number[] | null;
	timelineOverview: boolean;
	focusedBand: FocusedBand;
}

/** The language the editor's switch names: the VO, or a version id. */
export const SOURCE_LANGUAGE = 'source';

export function initialState(): WorkspaceState {
	return {
		active: false,
		compareSource: false,
		versionId: null,
		targetIds: [],
		sourceIds: [],
		roleIds: null,
		focusMode: 'role',
		trackIds: null,
		timelineOverview: false,
		focusedBand: 'target'
	};
}

const VERSION_MISSING = () => new AdaptationError('VERSION_MISSING', 'Cette version n’existe plus.');

/** The state after choosing the VO or a version to edit; refused when the version is gone. */
export function chooseLanguage(state: WorkspaceState, project: ProjectDocument, language: string): WorkspaceState {
	const toSource = language === SOURCE_LANGUAGE;
	if (!toSource && !project.adaptation?.versions.some((v) => v.id === language)) throw VERSION_MISSING();
	const otherVersion = !toSource && language !== state.versionId;
	return {
		...state,
		active: !toSource,
		compareSource: state.compareSource && !toSource,
		versionId: toSource ? state.versionId : language,
		trackIds: otherVersion ? null : state.trackIds,
		targetIds: [],
		sourceIds: [],
		focusedBand: 'target'
	};
}

/** The filters the bands apply: none without comparison or with the overview on. */
export function activeFilters(state: WorkspaceState): { roleIds: IdFilter<string>; trackIds: IdFilter<number> } {
	if (!state.compareSource || state.timelineOverview) return { roleIds: null, trackIds: null };
	return state.focusMode === 'role' ? { roleIds: state.roleIds, trackIds: null } : { roleIds: null, trackIds: state.trackIds };
}

/** Whether the comparison is laid out by role (one group of lanes per role). */
export function roleLanesShown(state: WorkspaceState, project: ProjectDocument): boolean {
	if (!state.compareSource || state.timelineOverview || state.focusMode !== 'role') return false;
	return state.roleIds !== null || project.roles.length === 1;
}

const sameList = <T>(a: readonly T[] | null, b: readonly T[] | null) =>
	a === b || (!!a && !!b && a.length === b.length && a.every((x, i) => x === b[i]));

/**
 * The state kept true to the project: a vanished version gives way to the first one (its
 * selection and track filter cleared), filters lose ids that are gone, selections keep only
 * phrases the filters still show. Answers the same object when nothing moves.
 */
export function reconcileState(state: WorkspaceState, project: ProjectDocument | null): WorkspaceState {
	const versions = project?.adaptation?.versions ?? [];
	if (!project || state.versionId === null) {
		if (!state.active) return state;
		return { ...state, active: false, compareSource: false };
	}
	let next = state;
	if (!versions.some((v) => v.id === next.versionId)) {
		const first = versions[0];
		if (!first) return { ...initialState() };
		next = { ...next, versionId: first.id, targetIds: [], trackIds: null };
	}
	const version = versions.find((v) => v.id === next.versionId)!;
	const roleIds = new Set<string>([...project.roles.map((r) => r.id), ...[project.phrases, ...versions.map((v) => v.phrases)].flat().map((p) => p.roleId ?? '')]);
	const trackIds = new Set(version.tracks.map((t) => t.id));
	const keptRoles = next.roleIds ? next.roleIds.filter((id) => roleIds.has(id)) : null;
	const keptTracks = next.trackIds ? next.trackIds.filter((id) => trackIds.has(id)) : null;
	if (!sameList(keptRoles, next.roleIds) || !sameList(keptTracks, next.trackIds)) next = { ...next, roleIds: keptRoles, trackIds: keptTracks };
	const filters = activeFilters(next);
	const view = workView(project, version, filters.roleIds, filters.trackIds);
	const shownTarget = new Set(view.target.phrases.map((p) => p.id));
	const shownSource = new Set(view.source.phrases.map((p) => p.id));
	const targetIds = next.targetIds.filter((id) => shownTarget.has(id));
	const sourceIds = next.sourceIds.filter((id) => shownSource.has(id));
	if (targetIds.length !== next.targetIds.length || sourceIds.length !== next.sourceIds.length) next = { ...next, targetIds, sourceIds };
	return next;
}
