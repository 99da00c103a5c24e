// The actors' figures: lines of each role, its rate and fee, grouped by actor for the fee
// statement, and the cues of each role for the timecode sheets.
import { countLettersAndDigits, CHARS_PER_LINE } from '../../document/lineCounts';
import type { ProjectDocument, Role } from '../../document/types';
import { frameTimecode, frenchCompare, rolesInOrder, sourceFps, startOffset } from './common';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface RoleFee {
	roleId: string;
	roleName: string;
	color: string;
	chars: number;
	lines: number;
	rate: number | undefined;
	fee: number | undefined;
}

export interface FeeGroup {
	performer: string;
	roles: RoleFee[];
	subtotal: number;
	hasMissingRate: boolean;
}

export interface FeeStatement {
	groups: FeeGroup[];
	total: number;
	hasMissingRate: boolean;
}

/** Characters and lines per role; roles without phrases have no entry. */
export function roleCounts(project: ProjectDocument): Map<string, { chars: number; lines: number }> {
	const out = new Map<string, { chars: number; lines: number }>();
	for (const p of project.phrases ?? []) {
		if (!p.roleId) continue;
		const e = out.get(p.roleId) ?? { chars: 0, lines: 0 };
		e.chars += countLettersAndDigits(p.text ?? '');
		e.lines = Math.ceil(e.chars / CHARS_PER_LINE);
		out.set(p.roleId, e);
	}
	return out;
}

/** The role's own rate, else the project's, else none. */
export function roleRate(role: Role, project: ProjectDocument): number | undefined {
	if (finite(role.lineRate)) return role.lineRate;
	const d = project.billing?.defaultLineRate;
	return finite(d) ? d : undefined;
}

export function roleFee(lines: number, rate: number | undefined): number | undefined {
	return rate === undefined ? undefined : Math.round(lines * rate * 100) / 100;
}

const performerOf = (role: Role) => (typeof role.performer === 'string' ? role.performer.trim() : '');

/** Actors by name (accents and case ignored), the group without actor last. */
export function comparePerformers(a: string, b: string): number {
	if (!a !== !b) return a ? -1 : 1;
	return frenchCompare(a, b);
}

export function feeStatement(project: ProjectDocument): FeeStatement {
	const counts = roleCounts(project);
	const byPerformer = new Map<string, RoleFee[]>();
	for (const role of rolesInOrder(project)) {
		const c = counts.get(role.id);
		if (!c) continue;
		const rate = roleRate(role, project);
		const entry: RoleFee = { roleId: role.id, roleName: role.name ?? '', color: role.color ?? '', chars: c.chars, lines: c.lines, rate, fee: roleFee(c.lines, rate) };
		const key = performerOf(role);
		byPerformer.set(key, [...(byPerformer.get(key) ?? []), entry]);
	}
	const groups = [...byPerformer.entries()]
		.sort(([a], [b]) => comparePerformers(a, b))
		.map(([performer, roles]) => ({
			performer,
			roles,
			subtotal: roles.reduce((s, r) => s + (r.fee ?? 0), 0),
			hasMissingRate: roles.some((r) => r.fee === undefined)
		}));
	return { groups, total: groups.reduce((s, g) => s + g.subtotal, 0), hasMissingRate: groups.some((g) => g.hasMissingRate) };
}

export interface Cue {
	start: string;
	end: string;
	text: string;
}

export interface TimecodeSheet {
	role: Role;
	performer: string;
	lines: number;
	cues: Cue[];
}

export function timecodeSheets(project: ProjectDocument): TimecodeSheet[] {
	const counts = roleCounts(project);
	const fps = sourceFps(project);
	const offset = startOffset(project);
	const tc = (t: number) => frameTimecode(t + offset, fps);
	const sheets: TimecodeSheet[] = [];
	for (const role of rolesInOrder(project)) {
		const cues = (project.phrases ?? [])
			.filter((p) => p.roleId === role.id && (p.text ?? '').trim() !== '')
			.sort((a, b) => a.startTime - b.startTime)
			.map((p) => ({ start: tc(p.startTime), end: tc(p.endTime), text: p.text }));
		if (!cues.length) continue;
		sheets.push({ role, performer: performerOf(role), lines: counts.get(role.id)?.lines ?? 0, cues });
	}
	return sheets;
}
