// The role mask of the custom voice-over: a gain curve that cuts the chosen roles' phrases out of
// the isolated voice, and the passages where a cut role speaks over a kept one.
import type { EnvelopePoint } from './nativeTypes';
import type { RoleMask } from '../document/types';

export interface MaskPhrase {
	roleId?: string;
	startTime: number;
	endTime: number;
}

export interface MaskOverlap {
	start: number;
	end: number;
	mutedRoleIds: string[];
	keptRoleIds: string[];
}

type Span = [number, number];

const LEAD = 0.08;
const TAIL = 0.15;
const JOIN = 0.15;
const SHORTEST = 0.04;
const RAMP = 0.02;

function merge(spans: Span[], gap: number): Span[] {
	const sorted = [...spans].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
	const out: Span[] = [];
	for (const s of sorted) {
		const last = out[out.length - 1];
		if (last && s[0] - last[1] <= gap) last[1] = Math.max(last[1], s[1]);
		else out.push([s[0], s[1]]);
	}
	return out;
}

function subtract(from: Span[], remove: Span[]): Span[] {
	let out = from.map((s) => [s[0], s[1]] as Span);
	for (const [ra, rb] of remove) {
		const next: Span[] = [];
		for (const [a, b] of out) {
			if (rb <= a || ra >= b) next.push([a, b]);
			else {
				if (ra > a) next.push([a, ra]);
				if (rb < b) next.push([rb, b]);
			}
		}
		out = next;
	}
	return out;
}

function intersect(a: Span[], b: Span[]): Span[] {
	const out: Span[] = [];
	for (const [a0, a1] of a)
		for (const [b0, b1] of b) {
			const s = Math.max(a0, b0);
			const e = Math.min(a1, b1);
			if (e > s) out.push([s, e]);
		}
	return out;
}

export function analyseVoiceOverMask(
	phrases: readonly MaskPhrase[],
	mask: RoleMask | null | undefined,
	duration: number
): { points: EnvelopePoint[]; overlaps: MaskOverlap[] } {
	const D = Number.isFinite(duration) && duration > 0 ? duration : 0;
	const muted = new Set(mask?.mutedRoleIds ?? []);
	const valid = phrases.filter((p) => Number.isFinite(p.startTime) && Number.isFinite(p.endTime) && p.endTime > p.startTime);
	const cut = valid.filter((p) => p.roleId !== undefined && muted.has(p.roleId));
	if (cut.length === 0) return { points: [], overlaps: [] };
	const keptPhrases = valid.filter((p) => !(p.roleId !== undefined && muted.has(p.roleId)));
	const kept = merge(
		keptPhrases.map((p) => [p.startTime, p.endTime] as Span),
		0
	);
	let ducked = merge(
		cut.map((p) => [Math.max(0, p.startTime - LEAD), Math.min(D, p.endTime + TAIL)] as Span),
		JOIN
	);
	if (mask?.overlap !== 'cut') ducked = subtract(ducked, kept);
	const points: EnvelopePoint[] = [];
	for (const [a, b] of ducked) {
		if (b - a < SHORTEST) continue;
		if (a <= 0) points.push([0, 0]);
		else points.push([a, 1], [a + RAMP, 0]);
		if (b >= D) points.push([D, 0]);
		else points.push([b - RAMP, 0], [b, 1]);
	}
	const mutedSpans = merge(
		cut.map((p) => [p.startTime, p.endTime] as Span),
		0
	);
	const overlaps = merge(intersect(mutedSpans, kept), 0).map(([start, end]) => {
		const touching = (list: MaskPhrase[]) =>
			[...new Set(list.filter((p) => p.startTime < end && p.endTime > start).map((p) => p.roleId ?? ''))].sort();
		return { start, end, mutedRoleIds: touching(cut), keptRoleIds: touching(keptPhrases) };
	});
	return { points, overlaps };
}

/** Sets one role's cut flag: ids of roles that no longer exist are dropped, a cut role goes last. */
export function setRoleCut(mask: RoleMask, roleId: string, cut: boolean, existingRoleIds: readonly string[]): RoleMask {
	const existing = new Set(existingRoleIds);
	const kept = mask.mutedRoleIds.filter((id) => id !== roleId && existing.has(id));
	return { mutedRoleIds: cut ? [...kept, roleId] : kept, overlap: mask.overlap };
}

export function setOverlapCut(mask: RoleMask, cut: boolean): RoleMask {
	return { mutedRoleIds: [...mask.mutedRoleIds], overlap: cut ? 'cut' : 'keep' };
}

/** "{n} passage(s) où {names} parle(nt) en même temps qu'un autre personnage". */
export function overlapSentence(count: number, names: readonly string[]): string {
	const many = names.length > 1;
	return `${count} passage${count > 1 ? 's' : ''} où ${names.join(', ')} parle${many ? 'nt' : ''} en même temps qu'un autre personnage`;
}
