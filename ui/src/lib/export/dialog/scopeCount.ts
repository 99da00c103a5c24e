// How many phrases and roles a document export covers, as its writers choose them.
import type { ProjectDocument } from '../../document/types';
import { hiddenRoleIds, loopRoles, onSelectedTrack, overlaps, selectedLoops, visibleRoleIds, type ScopeOptions } from '../writers/common';
import { subtitleDuration } from '../writers/subtitles';

/** `exportMode` "all" counts every phrase of the project (the DETX file). */
export function countExportPhrases(project: ProjectDocument, scope: ScopeOptions): { phrases: number; roles: number } {
	const all = project.phrases ?? [];
	let chosen = all;
	if (scope.exportMode === 'loops') {
		const visible = visibleRoleIds(project);
		const set = new Set<(typeof all)[number]>();
		for (const loop of selectedLoops(project, scope.selectedLoopIds)) {
			const roles = new Set(loopRoles(loop, all, visible));
			for (const p of all) if (p.roleId && roles.has(p.roleId) && overlaps(p, loop.startTime, loop.endTime)) set.add(p);
		}
		chosen = [...set];
	} else if (scope.exportMode !== 'all') {
		const hidden = hiddenRoleIds(project);
		chosen = all.filter((p) => onSelectedTrack(p, scope.selectedTrackIds) && !(p.roleId && hidden.has(p.roleId)));
		if (scope.exportMode === 'range') {
			const start = scope.inPoint ?? 0;
			const end = scope.outPoint ?? subtitleDuration(project);
			chosen = chosen.filter((p) => overlaps(p, start, end));
		}
	}
	return { phrases: chosen.length, roles: new Set(chosen.map((p) => p.roleId).filter(Boolean)).size };
}
