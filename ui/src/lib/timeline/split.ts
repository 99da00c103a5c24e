// Where the split tool cuts a phrase: between two characters of the segment under the pointer,
// never closer than 0.05 s to the segment's edges.
import { bandFontString, measureTextWidth } from '../band/metrics';
import { MIN_SPAN_SEC } from './constants';

export interface SplitSegment {
	text: string;
	startTime: number;
	endTime: number;
}

export interface SplitInput {
	/** Pointer x inside the block, in pixels. */
	x: number;
	blockWidth: number;
	phraseStart: number;
	phraseEnd: number;
	segments: readonly SplitSegment[];
	fontFamily: string;
	bold: boolean;
	italic: boolean;
	scaledPhraseHeight: number;
	measure?: (text: string, font: string) => number;
}

export interface SplitPoint {
	time: number;
	/** Index in the whole phrase's text (UTF-16 units, as the store counts). */
	textIndex: number;
	/** x of the split line inside the block. */
	x: number;
}

const TEXT_INSET = 4;

export function findSplitPoint(i: SplitInput): SplitPoint | null {
	const span = i.phraseEnd - i.phraseStart;
	if (!(span > 0) || !(i.blockWidth > 0)) return null;
	const b = Math.max(1, i.blockWidth - 2 * TEXT_INSET);
	const frac = Math.min(1, Math.max(0, (i.x - TEXT_INSET) / b));
	const t = i.phraseStart + frac * span;
	let offset = 0;
	for (let s = 0; s < i.segments.length; s++) {
		const seg = i.segments[s];
		const chars = [...seg.text];
		const base = offset;
		offset += seg.text.length;
		if (t < seg.startTime || t > seg.endTime) continue;
		const dur = seg.endTime - seg.startTime;
		if (chars.length < 2 || !(dur > 0)) return null;
		const lo = seg.startTime + MIN_SPAN_SEC;
		const hi = seg.endTime - MIN_SPAN_SEC;
		if (!(t > lo && t < hi)) return null;
		const segLeft = TEXT_INSET + ((seg.startTime - i.phraseStart) / span) * b;
		const segWidth = (dur / span) * b;
		const font = bandFontString({ bold: i.bold, italic: i.italic, fontSize: (i.scaledPhraseHeight * 56) / 64, fontFamily: i.fontFamily });
		const measure = i.measure ?? measureTextWidth;
		let total = 0;
		try {
			total = measure(seg.text, font);
		} catch {
			total = 0;
		}
		let index: number;
		if (total > 0) {
			index = 1;
			let bestDist = Infinity;
			for (let k = 1; k < chars.length; k++) {
				const px = segLeft + (measure(chars.slice(0, k).join(''), font) / total) * segWidth;
				const dist = Math.abs(px - i.x);
				if (dist < bestDist) {
					bestDist = dist;
					index = k;
				}
			}
		} else {
			index = Math.min(chars.length - 1, Math.max(1, Math.round(((t - seg.startTime) / dur) * chars.length)));
		}
		const prefixFrac = total > 0 ? measure(chars.slice(0, index).join(''), font) / total : index / chars.length;
		const time = Math.min(hi, Math.max(lo, seg.startTime + prefixFrac * dur));
		return { time, textIndex: base + chars.slice(0, index).join('').length, x: TEXT_INSET + ((time - i.phraseStart) / span) * b };
	}
	return null;
}
