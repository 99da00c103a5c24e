// The figures the inspector shows: a phrase's duration and reading speed, and the band overview.
import { clockDuration, decimalText } from '../../text';
import type { Phrase } from '../../document/types';

const SPEED_WARNING = 16;

export function durationSeconds(start: number, end: number): number {
	return Number.isFinite(start) && Number.isFinite(end) ? Math.max(0, end - start) : 0;
}

export function readingSpeed(chars: number, duration: number): number {
	return duration > 0 ? chars / duration : 0;
}

export const formatDuration = (s: number): string => `${decimalText(s, 2)} s`;
export const formatSpeed = (cps: number): string => `${decimalText(cps, 1)} c/s`;
export const speedWarns = (cps: number): boolean => cps > SPEED_WARNING;

/** h:mm:ss from an hour on, else m:ss, of the rounded seconds. */
export const formatSpokenTime = (seconds: number): string => clockDuration(seconds, { round: true });

export interface Overview {
	phrases: number;
	characters: number;
	spokenSeconds: number;
	averageSpeed: number;
	bars: Array<{ roleId: string | null; count: number; share: number }>;
	otherRoles: number;
}

export function overview(phrases: readonly Phrase[]): Overview {
	const counts = new Map<string | null, number>();
	let spoken = 0;
	let chars = 0;
	for (const p of phrases) {
		spoken += durationSeconds(p.startTime, p.endTime);
		chars += (p.text ?? '').length;
		const key = p.roleId ?? null;
		counts.set(key, (counts.get(key) ?? 0) + 1);
	}
	const sorted = [...counts].sort((a, b) => b[1] - a[1]);
	const top = sorted[0]?.[1] ?? 0;
	return {
		phrases: phrases.length,
		characters: chars,
		spokenSeconds: spoken,
		averageSpeed: readingSpeed(chars, spoken),
		bars: sorted.slice(0, 6).map(([roleId, count]) => ({ roleId, count, share: top ? count / top : 0 })),
		otherRoles: Math.max(0, sorted.length - 6)
	};
}

/** Distinct role ids of the phrases. */
export const characterCount = (phrases: readonly Phrase[]): number => new Set(phrases.flatMap((p) => (p.roleId ? [p.roleId] : []))).size;
