// Dragging cues of an editing port (an adaptation band): frame-quantised deltas, the stale-data
// check at release and the one "replace-cues" command the port receives.
import type { Phrase } from '$lib/document/types';
import type { EditingPort } from '$lib/band/editingPorts';
import { formatProjectTimecode } from '$lib/state/projectStore';
import { showNotice } from '$lib/shell/notices';
import { retimeSegments } from '../band/metrics';
import { joinSegmentTexts } from '$lib/document/segments';
import { MIN_SPAN_SEC } from './constants';

export type CueDragKind = 'move' | 'start' | 'end';
export const CUE_EDGE_PX = 8;

export interface CueDragInput {
	kind: CueDragKind;
	dx: number;
	scrollChange: number;
	/** Displayed width over layout width of the band's viewport. */
	zoom: number;
	pps: number;
	fps: number;
	total: number;
	cues: readonly Pick<Phrase, 'startTime' | 'endTime'>[];
}

/** Seconds the drag moves, rounded to whole frames and kept inside what the cues allow. */
export function cueDragDelta(i: CueDragInput): number {
	if (!(i.pps > 0) || i.cues.length === 0) return 0;
	const fps = i.fps > 0 ? i.fps : 25;
	const raw = (i.dx / (i.zoom > 0 ? i.zoom : 1) + i.scrollChange) / i.pps;
	const d = Math.round(raw * fps) / fps;
	const first = i.cues[0];
	const dur = first.endTime - first.startTime;
	let lo: number;
	let hi: number;
	if (i.kind === 'move') {
		lo = -Math.min(...i.cues.map((c) => c.startTime));
		hi = i.total - Math.max(...i.cues.map((c) => c.endTime));
	} else if (i.kind === 'start') {
		lo = -first.startTime;
		hi = dur - MIN_SPAN_SEC;
	} else {
		lo = MIN_SPAN_SEC - dur;
		hi = i.total - first.endTime;
	}
	return Math.min(hi, Math.max(lo, d));
}

export function cueDragKind(x: number, width: number): CueDragKind {
	if (x <= CUE_EDGE_PX) return 'start';
	if (x >= width - CUE_EDGE_PX) return 'end';
	return 'move';
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The cues at their new place, or an error text when the port's data changed since the press. */
export function movedCues(port: EditingPort, originals: readonly Phrase[], kind: CueDragKind, delta: number): Phrase[] | string {
	const now = new Map(port.read().phrases.map((p) => [p.id, p]));
	if (originals.some((o) => !same(now.get(o.id), o))) return 'Une réplique a changé pendant le déplacement. Réessayez.';
	return originals.map((o) => {
		const start = kind === 'end' ? o.startTime : o.startTime + delta;
		const end = kind === 'start' ? o.endTime : o.endTime + delta;
		const segments =
			kind === 'move'
				? o.segments.map((s) => ({ ...s, startTime: s.startTime + delta, endTime: s.endTime + delta }))
				: retimeSegments(o.segments, o.startTime, o.endTime, start, end);
		return { ...o, startTime: start, endTime: end, startTC: formatProjectTimecode(start), endTC: formatProjectTimecode(end), segments };
	});
}

/** Sends a command to the port; a refusal becomes a warning and changes nothing. */
export function commitToPort(port: EditingPort, command: Parameters<EditingPort['commit']>[0], label: string): boolean {
	try {
		port.commit(command, { label });
		return true;
	} catch (err) {
		const message = err instanceof Error && err.message ? err.message : 'La modification a échoué.';
		showNotice(message, 'warn', 5000);
		return false;
	}
}

/** Release of a cue drag with a non-zero delta. */
export function releaseCueDrag(port: EditingPort, originals: readonly Phrase[], kind: CueDragKind, delta: number): boolean {
	if (delta === 0) return false;
	const moved = movedCues(port, originals, kind, delta);
	if (typeof moved === 'string') {
		showNotice(moved, 'warn', 5000);
		return false;
	}
	return commitToPort(port, { kind: 'replace-cues', upserts: moved, deleteIds: [] }, 'Recaler les répliques');
}

/** Saving an edited cue's text: refused with a warning when the cue changed since editing began. */
export function saveCueText(port: EditingPort, snapshot: string, id: string, segments: Phrase['segments']): 'saved' | 'unchanged' | 'stale' | 'refused' {
	const now = port.read().phrases.find((p) => p.id === id);
	if (!now || JSON.stringify(now) !== snapshot) {
		showNotice('La réplique a changé. Copiez votre saisie avant de fermer.', 'warn', 5000);
		return 'stale';
	}
	if (same(now.segments, segments)) return 'unchanged';
	const text = joinSegmentTexts(segments);
	const upsert = { ...now, segments, text, formatting: { ...now.formatting, isBold: false, isItalic: false, hasUnderline: false } };
	return commitToPort(port, { kind: 'replace-cues', upserts: [upsert], deleteIds: [] }, 'Modifier le texte') ? 'saved' : 'refused';
}
