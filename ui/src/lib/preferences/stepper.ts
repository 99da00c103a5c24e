// Number fields with minus and plus buttons: stepping, and what a typed text commits.

export interface StepperRule {
	min: number;
	max: number;
	step: number;
	/** Decimal values, kept to one decimal; integers otherwise. */
	decimal?: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const oneDecimal = (v: number) => Math.round(v * 10) / 10;

/** The value after one press of a button (direction +1 or −1). */
export function stepValue(value: number, direction: 1 | -1, rule: StepperRule): number {
	const next = value + direction * rule.step;
	return clamp(rule.decimal ? oneDecimal(next) : Math.round(next), rule.min, rule.max);
}

/** The value a typed text commits, or null when it does not parse (the field shows the stored value again). */
export function parseStepperText(text: string, rule: StepperRule): number | null {
	const trimmed = text.trim().replace(',', '.');
	if (trimmed === '' || !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return null;
	const n = Number(trimmed);
	if (!Number.isFinite(n)) return null;
	return clamp(rule.decimal ? oneDecimal(n) : Math.trunc(n), rule.min, rule.max);
}
