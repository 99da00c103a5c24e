// A reviewed dialogue draft placed into a project: roles mapped or created, each selected
// row on a free track (a track of its role first, then the tightest gap), new tracks up
// to eight, all in one new document.
import { newId, nowIso } from '../document/ids';
import { DEFAULT_TRACK_HEIGHT, MAX_TRACKS } from '../document/template';
import { formatTimecode } from '../document/timecode';
import type { Phrase, ProjectDocument, Role, Track } from '../document/types';
import { nameKey, parseSheetTime, rowIssues, type DialogueDraft, type DraftRole, type DraftRow } from './pdfSheet';

const DRAFT_MESSAGES = {
	noSelection: 'Sélectionnez au moins une réplique à importer.',
	incomplete: (n: number) => `Corrigez ou excluez les ${n} ligne(s) incomplète(s) sélectionnée(s).`,
	sameName: 'Des rôles portent le même nom. Renommez-les ou réattribuez leurs répliques.',
	badColour: 'Choisissez une couleur valide pour chaque rôle.',
	overlap: 'Plus de 8 répliques se chevauchent. Corrigez les timecodes ou excluez des lignes.',
	sharedDuration:
		'Cette fiche dépasse la durée du projet partagé. Corrigez les temps ou excluez les lignes qui dépassent avant l’import.',
	missingExisting: (name: string) => `Choisissez un rôle existant pour « ${name} », ou créez un nouveau rôle.`,
	ambiguous: (name: string) =>
		`Le projet contient plusieurs rôles nommés « ${name} ». Renommez le rôle à importer pour lever cette ambiguïté.`,
	noTrack:
		'Aucune piste disponible pour toutes les répliques (8 pistes maximum). Corrigez les temps, excluez des lignes ou libérez une piste.',
	cannotPrepare: 'Impossible de préparer l’import.'
} as const;

const NEW_DRAFT_ROLE_COLOR = '#A78BFA';

export interface AllocateOptions {
	allowDurationExtension: boolean;
}

export interface Allocation {
	row: DraftRow;
	track: number;
}

export interface AllocationResult {
	allocations: Allocation[];
	tracks: Track[];
	roles: DraftRole[];
	existingRoles: Map<string, string>;
}

export function attachRoleTargets(draft: DialogueDraft, projectRoles: readonly Role[]): DialogueDraft {
	return {
		...draft,
		roles: draft.roles.map((r) => {
			const matches = projectRoles.filter((p) => nameKey(p.name) === nameKey(r.name));
			const target = matches.length === 0 ? { kind: 'create' as const } : { kind: 'existing' as const, id: matches.length === 1 ? matches[0].id : '' };
			return { ...r, enabled: true, target };
		})
	};
}

/** A role the user adds in the review. */
export function newDraftRole(): DraftRole {
	return { id: newId(), name: '', color: NEW_DRAFT_ROLE_COLOR, warnings: [], enabled: true, target: { kind: 'create' } };
}

export function selectedRows(draft: DialogueDraft): DraftRow[] {
	const excluded = new Set(draft.roles.filter((r) => r.enabled === false).map((r) => r.id));
	return draft.rows.filter((r) => r.included && !excluded.has(r.roleId));
}

export function displayRole(role: DraftRole, projectRoles: readonly Role[]): { name: string; color: string } {
	if (role.target?.kind === 'existing') {
		const id = role.target.id;
		const found = projectRoles.find((p) => p.id === id);
		return found ?? { name: 'Rôle à associer', color: role.color };
	}
	return role;
}

const rowStart = (r: DraftRow) => parseSheetTime(r.start) ?? 0;
const rowEnd = (r: DraftRow) => parseSheetTime(r.end) ?? 0;
const byStart = (rows: readonly DraftRow[]) => [...rows].sort((a, b) => rowStart(a) - rowStart(b));

function usedRoles(draft: DialogueDraft, rows: readonly DraftRow[]): DraftRole[] {
	const ids = new Set(rows.map((r) => r.roleId));
	return draft.roles.filter((r) => ids.has(r.id));
}

/** Greedy lanes over rows sorted by start: the lane index each row takes. */
function assignOverlapLanes(rows: readonly DraftRow[]): number[] {
	const laneEnds: number[] = [];
	return byStart(rows).map((r) => {
		const s = rowStart(r);
		let lane = laneEnds.findIndex((end) => end <= s);
		if (lane < 0) {
			lane = laneEnds.length;
			laneEnds.push(0);
		}
		laneEnds[lane] = rowEnd(r);
		return lane;
	});
}

export function draftIssues(draft: DialogueDraft): string[] {
	const rows = selectedRows(draft);
	if (rows.length === 0) return [DRAFT_MESSAGES.noSelection];
	const incomplete = rows.filter((r) => rowIssues(r, draft.roles).length > 0).length;
	if (incomplete > 0) return [DRAFT_MESSAGES.incomplete(incomplete)];
	const issues: string[] = [];
	const created = usedRoles(draft, rows).filter((r) => r.target?.kind !== 'existing');
	const keys = created.map((r) => nameKey(r.name));
	if (keys.some((k, i) => keys.indexOf(k) !== i)) issues.push(DRAFT_MESSAGES.sameName);
	if (created.some((r) => !/^#[0-9a-fA-F]{6}$/.test(r.color))) issues.push(DRAFT_MESSAGES.badColour);
	if (assignOverlapLanes(rows).some((lane) => lane >= MAX_TRACKS)) issues.push(DRAFT_MESSAGES.overlap);
	return issues;
}

export function allocateDraft(project: ProjectDocument, draft: DialogueDraft, options: AllocateOptions): AllocationResult {
	const issues = draftIssues(draft);
	if (issues.length > 0) throw new Error(issues.join('\n'));
	const rows = byStart(selectedRows(draft));
	if (!options.allowDurationExtension && rows.some((r) => rowEnd(r) > project.timeline.totalDuration))
		throw new Error(DRAFT_MESSAGES.sharedDuration);

	const roles = usedRoles(draft, rows);
	const existingRoles = new Map<string, string>();
	for (const role of roles) {
		const label = role.name.trim() === '' ? 'Rôle sans nom' : role.name;
		if (role.target?.kind === 'create') continue;
		if (role.target?.kind === 'existing') {
			const id = role.target.id;
			if (!project.roles.some((p) => p.id === id)) throw new Error(DRAFT_MESSAGES.missingExisting(label));
			existingRoles.set(role.id, id);
			continue;
		}
		const matches = project.roles.filter((p) => nameKey(p.name) === nameKey(role.name));
		if (matches.length > 1) throw new Error(DRAFT_MESSAGES.ambiguous(label));
		if (matches.length === 1) existingRoles.set(role.id, matches[0].id);
	}

	const tracks = project.timeline.tracks.map((t) => ({ ...t }));
	const phrasesByTrack = new Map<number, Phrase[]>();
	for (const p of project.phrases) {
		const list = phrasesByTrack.get(p.trackId) ?? [];
		list.push(p);
		phrasesByTrack.set(p.trackId, list);
	}
	for (const list of phrasesByTrack.values()) list.sort((a, b) => a.startTime - b.startTime);
	const cursor = new Map<number, number>();
	const busyUntil = new Map<number, number>();

	const allocations: Allocation[] = [];
	for (const row of rows) {
		const s = rowStart(row);
		const e = rowEnd(row);
		const mapped = existingRoles.get(row.roleId);
		const candidates: Array<{ track: Track; freeUntil: number }> = [];
		for (const track of tracks) {
			if (track.isLocked || track.isVisible === false) continue;
			if (track.roleId && track.roleId !== mapped) continue;
			if ((busyUntil.get(track.id) ?? 0) > s) continue;
			const list = phrasesByTrack.get(track.id) ?? [];
			let k = cursor.get(track.id) ?? 0;
			while (k < list.length && list[k].endTime <= s) k++;
			cursor.set(track.id, k);
			const freeUntil = k < list.length ? list[k].startTime : Infinity;
			if (freeUntil < e) continue;
			candidates.push({ track, freeUntil });
		}
		candidates.sort((a, b) => Number(!a.track.roleId) - Number(!b.track.roleId) || a.freeUntil - b.freeUntil);
		let chosen = candidates[0]?.track;
		if (!chosen) {
			if (tracks.length >= MAX_TRACKS) throw new Error(DRAFT_MESSAGES.noTrack);
			const used = new Set(tracks.map((t) => t.id));
			let id = 0;
			while (used.has(id)) id++;
			chosen = { id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: DEFAULT_TRACK_HEIGHT };
			tracks.push(chosen);
		}
		busyUntil.set(chosen.id, e);
		allocations.push({ row, track: chosen.id });
	}
	return { allocations, tracks, roles, existingRoles };
}

export function importIssues(project: ProjectDocument, draft: DialogueDraft, options: AllocateOptions): string[] {
	try {
		allocateDraft(project, draft, options);
		return [];
	} catch (err) {
		const message = err instanceof Error ? err.message : '';
		return [message || DRAFT_MESSAGES.cannotPrepare];
	}
}

/** The project with the draft's selected rows as phrases; throws the allocation's message. */
export function applyDialogueDraft(project: ProjectDocument, draft: DialogueDraft, options: AllocateOptions): ProjectDocument {
	const { allocations, tracks, roles, existingRoles } = allocateDraft(project, draft, options);
	let sortOrder = project.roles.length === 0 ? 0 : Math.max(...project.roles.map((r) => r.sortOrder ?? 0)) + 1;
	const roleIds = new Map(existingRoles);
	const newRoles: Role[] = [];
	for (const role of roles) {
		if (roleIds.has(role.id)) continue;
		const id = newId();
		roleIds.set(role.id, id);
		newRoles.push({
			id,
			name: role.name.trim().replace(/\s+/g, ' '),
			color: role.color,
			font: 'Sans-serif',
			isVisible: true,
			sortOrder: sortOrder++
		});
	}
	const offset = project.timeline.startTimecodeOffset ?? 0;
	const fps = project.video?.source?.fps && project.video.source.fps > 0 ? project.video.source.fps : 25;
	const tc = (t: number) => formatTimecode(t, offset, fps);
	const phrases: Phrase[] = allocations.map(({ row, track }) => {
		const startTime = parseSheetTime(row.start) ?? 0;
		const endTime = parseSheetTime(row.end) ?? 0;
		const text = row.text.trim();
		return {
			id: newId(),
			trackId: track,
			roleId: roleIds.get(row.roleId),
			startTime,
			endTime,
			startTC: tc(startTime),
			endTC: tc(endTime),
			text,
			formatting: { hasUnderline: false, isItalic: false, isBold: false },
			segments: [{ text, startTime, endTime }]
		};
	});
	let totalDuration = project.timeline.totalDuration;
	for (const p of phrases) totalDuration = Math.max(totalDuration, p.endTime);
	return {
		...project,
		metadata: { ...project.metadata, updatedAt: nowIso() },
		roles: [...project.roles, ...newRoles],
		phrases: [...project.phrases, ...phrases],
		timeline: { ...project.timeline, tracks, totalDuration }
	};
}
