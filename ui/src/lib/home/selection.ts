// Selection of cards on the home page, and the small rules of card dragging.
import { fitNameStem } from '../text';

export class Selection {
	ids = new Set<string>();
	anchor: number | null = null;

	clear(): void {
		this.ids = new Set();
		this.anchor = null;
	}

	toggle(id: string, index: number): void {
		const next = new Set(this.ids);
		if (next.has(id)) next.delete(id);
		else next.add(id);
		this.ids = next;
		this.anchor = index;
	}

	range(index: number, cards: { id: string }[]): void {
		const from = this.anchor ?? index;
		const [lo, hi] = from <= index ? [from, index] : [index, from];
		const next = new Set(this.ids);
		for (let i = lo; i <= hi && i < cards.length; i++) next.add(cards[i].id);
		this.ids = next;
		this.anchor = index;
	}

	allSelected(cards: { id: string }[]): boolean {
		return cards.length > 0 && cards.every((c) => this.ids.has(c.id));
	}

	selectAll(cards: { id: string }[]): void {
		if (this.allSelected(cards)) return this.clear();
		const next = new Set(this.ids);
		for (const c of cards) next.add(c.id);
		this.ids = next;
		this.anchor = cards.length > 0 ? cards.length - 1 : null;
	}
}

export const DRAG_THRESHOLD_PX = 6;
const CLICK_SWALLOW_MS = 250;

export const dragStarted = (dx: number, dy: number): boolean => Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;

/** A click right after the end of a real drag belongs to the drag. */
export const clickSwallowed = (endedAt: number, now: number): boolean => endedAt > 0 && now - endedAt < CLICK_SWALLOW_MS;

/** Pixels to scroll this frame: up (negative) near the top edge, down near the bottom one. */
export function autoScrollStep(pointerY: number, top: number, bottom: number): number {
	const EDGE = 48;
	const factor = (d: number) => 14 * Math.min(1, Math.max(0, 1 - d / EDGE));
	if (pointerY - top < EDGE) return -factor(pointerY - top);
	if (bottom - pointerY < EDGE) return factor(bottom - pointerY);
	return 0;
}

/** Archive base names of a bulk export: unsafe characters replaced, repeats told apart. */
export function bulkArchiveNames(rows: { id: string; name: string }[]): string[] {
	const used = new Set<string>();
	return rows.map((r) => {
		// Room for "-{id6}" and ".zododaraz" in one file-name component.
		let base = fitNameStem(r.name.replace(/[\\/:*?"<>|]/g, '_').trim(), 17) || r.id;
		if (used.has(base.toLowerCase())) base = `${base}-${r.id.slice(0, 6)}`;
		used.add(base.toLowerCase());
		return base;
	});
}

export type DropTarget = { kind: 'home' } | { kind: 'series'; id: string };

export function parseDropTarget(text: string | null | undefined): DropTarget | null {
	if (text === 'home') return { kind: 'home' };
	if (text?.startsWith('series:') && text.length > 7) return { kind: 'series', id: text.slice(7) };
	return null;
}

export interface DragRow {
	id: string;
	seriesId?: string | null;
	cloud: boolean;
	broken: boolean;
}

export function dropAccepted(target: DropTarget, rows: DragRow[]): boolean {
	if (target.kind === 'home') return rows.some((r) => !!r.seriesId);
	return rows.some((r) => !r.cloud && r.seriesId !== target.id && !r.broken);
}
