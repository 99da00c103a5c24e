// The playback speed chips: what a typed speed adds and what removing a chip leaves.
import { decimalText } from '../text';

/** A typed speed: a finite number above 0 and at most 4, else null (nothing is added). */
function parseSpeed(text: string): number | null {
	const trimmed = text.trim().replace(',', '.');
	if (trimmed === '') return null;
	const n = Number(trimmed);
	return Number.isFinite(n) && n > 0 && n <= 4 ? n : null;
}

/** The list to write after adding a typed speed, or null when nothing is added. */
export function withSpeed(values: readonly number[], text: string): number[] | null {
	const v = parseSpeed(text);
	return v === null ? null : [...values, v];
}

/** The list to write after removing a chip; the last chip stays (null). */
export function withoutSpeed(values: readonly number[], value: number): number[] | null {
	if (values.length <= 1) return null;
	return values.filter((x) => x !== value);
}

export const speedLabel = (v: number) => `${decimalText(v)}×`;
