// How far a drag of adapted phrases may go: moves stay inside the band, edge drags keep the
// first phrase at least the shortest length.
import { MIN_SEGMENT_DURATION } from '../document/segments';
import type { Phrase } from '../document/types';

export type DragMode = 'move' | 'start' | 'end';

export function clampDrag(
	phrases: readonly Pick<Phrase, 'startTime' | 'endTime'>[],
	mode: DragMode,
	delta: number,
	totalDuration: number
): number {
	if (!Number.isFinite(delta) || phrases.length === 0) return 0;
	const clamp = (low: number, high: number) => Math.min(Math.max(delta, low), Math.max(low, high));
	const first = phrases[0];
	if (mode === 'start') return clamp(-first.startTime, first.endTime - MIN_SEGMENT_DURATION - first.startTime);
	if (mode === 'end') return clamp(first.startTime + MIN_SEGMENT_DURATION - first.endTime, totalDuration - first.endTime);
	const start = Math.min(...phrases.map((p) => p.startTime));
	const end = Math.max(...phrases.map((p) => p.endTime));
	return clamp(-start, totalDuration - end);
}
