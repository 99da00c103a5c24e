// Which files an export writes: one per selected loop, one for the range, or one for the whole
// band, each with the phrases its band draws and the tracks it shows.
import type { Loop, Phrase, ProjectDocument } from '../../document/types';
import { fileSlug } from '../../text';
import { fitNamePart, uniqueName } from '../names';
import { sourceDuration, timelineDuration } from './geometry';

export interface ExportJob {
	inPoint: number;
	outPoint: number;
	phrases: Phrase[];
	outputPath: string;
	label: string;
	trackVisibility: Record<string, boolean>;
	loopLabel: string | null;
	loopIndex: number | null;
	loopId: string | null;
}

export interface PlanOptions {
	exportMode?: string;
	selectedLoopIds?: readonly string[];
	selectedTrackIds?: readonly (string | number)[];
	inPoint?: number;
	outPoint?: number;
	loopPreRollSec?: unknown;
	loopPostRollSec?: unknown;
}

/** A margin that is not a finite number counts as 2 s, a negative one as 0. */
function rollOf(v: unknown): number {
	return typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 2;
}

export const overlaps = (p: { startTime: number; endTime: number }, a: number, b: number) => p.startTime < b && p.endTime > a;

/** The project duration of loop exports: the source's, else the timeline's, else 0. */
export function projectDuration(project: ProjectDocument): number {
	return sourceDuration(project) || timelineDuration(project) || 0;
}

export function bandDuration(project: ProjectDocument): number {
	return Math.max(sourceDuration(project), timelineDuration(project), 1);
}

/**
 * Where an exported video ends at the latest: the film's end when the source's length is known.
 * A band running past it (a phrase beyond the last picture) would give a frozen tail.
 */
function filmEnd(project: ProjectDocument): number {
	const film = sourceDuration(project);
	return film > 0 ? film : bandDuration(project);
}

export const loopLabelOf = (loop: Loop) => loop.label || `boucle-${loop.autoNumber}`;

/**
 * "{base}-{slug of the label, case kept}.{ext}", numbered "-2", "-3", … when an earlier loop of
 * the same run took that name: two loops with one label must not write one file.
 */
export function loopFileName(base: string, label: string, ext: string, taken: Set<string>): string {
	return `${uniqueName(`${base}-${fitNamePart(fileSlug(label, true), `${base}-.${ext}`)}`, taken)}.${ext}`;
}

/** Selected loops of positive length with their margins, capped at the project duration. */
export function loopSpans(loops: readonly Loop[], cap: number, selected: readonly string[], pre: unknown, post: unknown) {
	const chosen = new Set(selected);
	return loops
		.filter((l) => chosen.has(l.id) && l.endTime > l.startTime)
		.map((loop, index) => ({
			loop,
			index,
			inPoint: Math.min(cap, Math.max(0, loop.startTime - rollOf(pre))),
			outPoint: Math.min(cap, Math.max(0, loop.endTime + rollOf(post)))
		}));
}

/** The visible roles of a loop: its own, else those of the phrases overlapping it in order. */
export function loopRoles(project: ProjectDocument, loop: Loop, visible: ReadonlySet<string>): string[] {
	if (loop.roleIds?.length) return loop.roleIds.filter((id) => visible.has(id));
	const seen: string[] = [];
	for (const p of project.phrases ?? [])
		if (overlaps(p, loop.startTime, loop.endTime) && p.roleId && visible.has(p.roleId) && !seen.includes(p.roleId)) seen.push(p.roleId);
	return seen;
}

export const visibleRoleIds = (project: ProjectDocument) => new Set((project.roles ?? []).filter((r) => r.isVisible === true).map((r) => r.id));

function trackSet(project: ProjectDocument, shown: (trackId: number) => boolean): Record<string, boolean> {
	const out: Record<string, boolean> = {};
	for (const t of project.timeline?.tracks ?? []) out[String(t.id)] = shown(t.id);
	return out;
}

/** A loop's band as its export draws it: the phrases of its roles inside it and the tracks holding them. */
export function loopBand(project: ProjectDocument, loop: Loop, visible = visibleRoleIds(project)): { phrases: Phrase[]; trackVisibility: Record<string, boolean> } {
	const roles = new Set(loopRoles(project, loop, visible));
	const phrases = (project.phrases ?? []).filter((p) => overlaps(p, loop.startTime, loop.endTime) && p.roleId !== undefined && roles.has(p.roleId));
	const tracks = new Set(phrases.map((p) => Number(p.trackId)));
	return { phrases, trackVisibility: trackSet(project, (id) => tracks.has(id)) };
}

export function planVideoJobs(project: ProjectDocument, o: PlanOptions, folder: string, base: string): ExportJob[] {
	const phrases = project.phrases ?? [];
	const visible = visibleRoleIds(project);
	const selectedTracks = new Set((o.selectedTrackIds ?? []).map((id) => Number(id)));
	const onSelected = (p: Phrase) => selectedTracks.has(Number(p.trackId));
	if (o.exportMode === 'loops') {
		const jobs: ExportJob[] = [];
		const taken = new Set<string>();
		for (const span of loopSpans(project.loops ?? [], projectDuration(project), o.selectedLoopIds ?? [], o.loopPreRollSec, o.loopPostRollSec)) {
			if (span.outPoint <= span.inPoint) continue;
			const band = loopBand(project, span.loop, visible);
			const inLoop = band.phrases;
			if (inLoop.length === 0) continue;
			const label = loopLabelOf(span.loop);
			const file = loopFileName(base, label, 'mp4', taken);
			jobs.push({
				inPoint: span.inPoint,
				outPoint: span.outPoint,
				phrases: inLoop,
				outputPath: `${folder}/${file}`,
				label: file,
				trackVisibility: band.trackVisibility,
				loopLabel: label,
				loopIndex: span.index,
				loopId: span.loop.id
			});
		}
		return jobs;
	}
	const tracks = trackSet(project, (id) => selectedTracks.has(id));
	const single = (inPoint: number, outPoint: number, list: Phrase[], file: string): ExportJob => ({
		inPoint,
		outPoint,
		phrases: list,
		outputPath: `${folder}/${file}`,
		label: file,
		trackVisibility: tracks,
		loopLabel: null,
		loopIndex: null,
		loopId: null
	});
	if (o.exportMode === 'range') {
		const a = o.inPoint ?? 0;
		const b = Math.min(o.outPoint ?? bandDuration(project), filmEnd(project));
		if (b <= a) return [];
		const list = phrases.filter((p) => onSelected(p) && p.roleId !== undefined && visible.has(p.roleId) && overlaps(p, a, b));
		return [single(a, b, list, `${base}-plage.mp4`)];
	}
	return [single(0, filmEnd(project), phrases.filter(onSelected), `${base}.mp4`)];
}
