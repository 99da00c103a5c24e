// The keyboard and focus rules of the segmented choice control.

export interface ChoiceOption<V = string | number> {
	value: V;
	label: string;
	meta?: string;
	disabled?: boolean;
}

/** The cell reachable with Tab: the selected one when enabled, else the first enabled, else the first. */
export function tabbableIndex<V>(options: readonly ChoiceOption<V>[], value: V): number {
	const selected = options.findIndex((o) => o.value === value);
	if (selected >= 0 && !options[selected].disabled) return selected;
	const firstEnabled = options.findIndex((o) => !o.disabled);
	return firstEnabled >= 0 ? firstEnabled : 0;
}

/**
 * The cell a key selects, or null when the key does nothing here (other keys, a disabled
 * control, or no other enabled cell to move to).
 */
export function choiceKeyTarget<V>(options: readonly ChoiceOption<V>[], value: V, key: string, disabled = false): number | null {
	if (disabled) return null;
	const enabled = options.map((o, i) => (o.disabled ? -1 : i)).filter((i) => i >= 0);
	if (enabled.length === 0) return null;
	const current = options.findIndex((o) => o.value === value);
	let target: number;
	if (key === 'Home') target = enabled[0];
	else if (key === 'End') target = enabled[enabled.length - 1];
	else if (key === 'ArrowRight' || key === 'ArrowDown') {
		target = enabled.find((i) => i > current) ?? enabled[0];
	} else if (key === 'ArrowLeft' || key === 'ArrowUp') {
		const before = enabled.filter((i) => i < (current < 0 ? options.length : current));
		target = before.length > 0 ? before[before.length - 1] : enabled[enabled.length - 1];
	} else return null;
	return target === current ? null : target;
}
