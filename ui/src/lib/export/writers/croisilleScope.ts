// What the production document covers: its rows (loops, a range or the whole film), the roles
// allowed in each, and the counts derived from them. Shared by the RTF and PDF writers.
import type { Phrase, ProjectDocument, Role } from '../../document/types';
import {
	frameTimecode,
	frenchCompare,
	loopRoles,
	mediaLength,
	onSelectedTrack,
	overlaps,
	selectedLoops,
	sourceFps,
	startOffset,
	visibleRoleIds,
	type ScopeOptions
} from './common';

export interface CroisilleRow {
	inPoint: number;
	outPoint: number;
	label: string;
	allowed: Set<string>;
	present: Set<string>;
	phrases: Phrase[];
}

export interface CroisilleScope {
	rows: CroisilleRow[];
	gridRoles: Role[];
	listRoles: Role[];
	linesOf: Map<string, number>;
	loopsOf: Map<string, number>;
	totalLines: number;
	/** Timecode with the start offset; durations without it. */
	timecode(t: number): string;
	duration(t: number): string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The scope of a croisillé, or null when there is nothing to write. */
export function croisilleScope(project: ProjectDocument, options: ScopeOptions): CroisilleScope | null {
	const phrases = project.phrases ?? [];
	const visible = visibleRoleIds(project);
	const len = mediaLength(project);
	let rows: Array<{ inPoint: number; outPoint: number; label: string; allowed: Set<string> }>;
	let allowedRoles: Set<string>;
	let trackOk: (p: Phrase) => boolean;
	if (options.exportMode === 'loops') {
		rows = selectedLoops(project, options.selectedLoopIds).map((l) => ({
			inPoint: l.startTime,
			outPoint: l.endTime,
			label: l.label || `boucle-${l.autoNumber}`,
			allowed: new Set(loopRoles(l, phrases, visible))
		}));
		allowedRoles = new Set(rows.flatMap((r) => [...r.allowed]));
		trackOk = () => true;
	} else {
		trackOk = (p) => onSelectedTrack(p, options.selectedTrackIds);
		allowedRoles = new Set(phrases.filter((p) => trackOk(p) && p.roleId && visible.has(p.roleId)).map((p) => p.roleId!));
		if (options.exportMode === 'range') {
			rows = [
				{
					inPoint: finite(options.inPoint) ? options.inPoint : 0,
					outPoint: finite(options.outPoint) ? options.outPoint : len,
					label: '',
					allowed: allowedRoles
				}
			];
		} else {
			const loops = (project.loops ?? []).filter((l) => l.endTime > l.startTime).sort((a, b) => a.startTime - b.startTime);
			rows = loops.length
				? loops.map((l) => ({ inPoint: l.startTime, outPoint: l.endTime, label: l.label || `boucle-${l.autoNumber}`, allowed: allowedRoles }))
				: [{ inPoint: 0, outPoint: len, label: '', allowed: allowedRoles }];
		}
	}
	if (!rows.length || !allowedRoles.size) return null;
	const candidates = phrases.filter(trackOk);
	const full: CroisilleRow[] = rows.map((r) => {
		const inRow = candidates
			.filter((p) => p.roleId && r.allowed.has(p.roleId) && overlaps(p, r.inPoint, r.outPoint))
			.sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId);
		return { ...r, present: new Set(inRow.map((p) => p.roleId!)), phrases: inRow };
	});
	const roles = project.roles ?? [];
	const gridRoles = [...roles].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0)).filter((r) => visible.has(r.id) && allowedRoles.has(r.id));
	const listRoles = roles.filter((r) => visible.has(r.id) && allowedRoles.has(r.id)).sort((a, b) => frenchCompare(a.name ?? '', b.name ?? ''));
	const counted = new Set<Phrase>();
	for (const r of full) for (const p of r.phrases) counted.add(p);
	const linesOf = new Map<string, number>();
	const loopsOf = new Map<string, number>();
	for (const p of counted) linesOf.set(p.roleId!, (linesOf.get(p.roleId!) ?? 0) + 1);
	for (const r of full) for (const id of r.present) loopsOf.set(id, (loopsOf.get(id) ?? 0) + 1);
	const totalLines = listRoles.reduce((s, r) => s + (linesOf.get(r.id) ?? 0), 0);
	const fps = sourceFps(project);
	const offset = startOffset(project);
	return {
		rows: full,
		gridRoles,
		listRoles,
		linesOf,
		loopsOf,
		totalLines,
		timecode: (t) => frameTimecode(t + offset, fps),
		duration: (t) => frameTimecode(t, fps)
	};
}
