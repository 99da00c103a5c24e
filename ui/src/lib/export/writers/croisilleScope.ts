// What the production document covers: its rows (loops, a range or the whole film), the roles
// allowed in each, and the counts derived from them. Shared by the RTF and PDF writers. In the
// whole film a phrase that no loop holds is not dropped: the phrases between two loops (or
// before the first, after the last) make a row of their own, "Hors boucle", in time order.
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
	/** The loop's number in the document (from 1); null for a row of phrases outside every loop. */
	number: number | null;
}

const OUTSIDE_LOOPS = 'Hors boucle';

/** "Boucle {n}", or "Hors boucle". */
export function rowTitle(row: Pick<CroisilleRow, 'number'>): string {
	return row.number === null ? OUTSIDE_LOOPS : `Boucle ${row.number}`;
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

interface PlannedRow {
	inPoint: number;
	outPoint: number;
	label: string;
	allowed: Set<string>;
	number: number | null;
	/** The phrases of a row outside the loops, set when it is made. */
	phrases?: Phrase[];
}

const byStartThenTrack = (a: Phrase, b: Phrase) => a.startTime - b.startTime || a.trackId - b.trackId;

/**
 * The rows of the phrases that no loop holds, one per gap between loops: a loop lies between two
 * such phrases exactly when fewer loops end before the first than before the second.
 */
function outsideRows(loops: readonly PlannedRow[], phrases: readonly Phrase[], allowed: Set<string>): PlannedRow[] {
	const gaps = new Map<number, Phrase[]>();
	for (const p of phrases) {
		if (!p.roleId || !allowed.has(p.roleId) || loops.some((l) => overlaps(p, l.inPoint, l.outPoint))) continue;
		const gap = loops.filter((l) => l.outPoint <= p.startTime).length;
		gaps.set(gap, [...(gaps.get(gap) ?? []), p]);
	}
	return [...gaps.values()].map((list) => {
		const sorted = [...list].sort(byStartThenTrack);
		return {
			inPoint: Math.min(...sorted.map((p) => p.startTime)),
			outPoint: Math.max(...sorted.map((p) => p.endTime)),
			label: OUTSIDE_LOOPS,
			allowed,
			number: null,
			phrases: sorted
		};
	});
}

/** The scope of a croisillé, or null when there is nothing to write. */
export function croisilleScope(project: ProjectDocument, options: ScopeOptions): CroisilleScope | null {
	const phrases = project.phrases ?? [];
	const visible = visibleRoleIds(project);
	const len = mediaLength(project);
	let rows: PlannedRow[];
	let allowedRoles: Set<string>;
	let trackOk: (p: Phrase) => boolean;
	if (options.exportMode === 'loops') {
		rows = selectedLoops(project, options.selectedLoopIds).map((l, i) => ({
			inPoint: l.startTime,
			outPoint: l.endTime,
			label: l.label || `boucle-${l.autoNumber}`,
			allowed: new Set(loopRoles(l, phrases, visible)),
			number: i + 1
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
					allowed: allowedRoles,
					number: 1
				}
			];
		} else {
			const loops = (project.loops ?? []).filter((l) => l.endTime > l.startTime).sort((a, b) => a.startTime - b.startTime);
			const loopRows = loops.map((l, i) => ({ inPoint: l.startTime, outPoint: l.endTime, label: l.label || `boucle-${l.autoNumber}`, allowed: allowedRoles, number: i + 1 }));
			// Sorted by start; at one start the loop comes first (the sort keeps their order).
			rows = loops.length
				? [...loopRows, ...outsideRows(loopRows, phrases.filter(trackOk), allowedRoles)].sort((a, b) => a.inPoint - b.inPoint)
				: [{ inPoint: 0, outPoint: len, label: '', allowed: allowedRoles, number: 1 }];
		}
	}
	if (!rows.length || !allowedRoles.size) return null;
	const candidates = phrases.filter(trackOk);
	const full: CroisilleRow[] = rows.map((r) => {
		const inRow = r.phrases ?? candidates.filter((p) => p.roleId && r.allowed.has(p.roleId) && overlaps(p, r.inPoint, r.outPoint)).sort(byStartThenTrack);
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
	// A row outside the loops counts its lines, not as one more loop of its roles.
	for (const r of full) if (r.number !== null) for (const id of r.present) loopsOf.set(id, (loopsOf.get(id) ?? 0) + 1);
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
