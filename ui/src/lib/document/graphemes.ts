// Where a text may be cut: between user-perceived characters (grapheme
// clusters), never inside a surrogate pair or a combining sequence.

type Segmenter = { segment(text: string): Iterable<{ index: number }> };

const segmenter: Segmenter | null = (() => {
	const Ctor = (Intl as unknown as { Segmenter?: new (locale?: string, o?: object) => Segmenter }).Segmenter;
	return typeof Ctor === 'function' ? new Ctor(undefined, { granularity: 'grapheme' }) : null;
})();

function isLowSurrogate(code: number): boolean {
	return code >= 0xdc00 && code <= 0xdfff;
}

function isHighSurrogate(code: number): boolean {
	return code >= 0xd800 && code <= 0xdbff;
}

/** Every offset (UTF-16 code units) where the text may be cut, 0 and its length included. */
export function graphemeBoundaries(text: string): number[] {
	const out: number[] = [];
	if (segmenter) {
		for (const piece of segmenter.segment(text)) out.push(piece.index);
	} else {
		for (let i = 0; i < text.length; i++) {
			if (i > 0 && isLowSurrogate(text.charCodeAt(i)) && isHighSurrogate(text.charCodeAt(i - 1))) continue;
			out.push(i);
		}
	}
	if (out[0] !== 0) out.unshift(0);
	if (out[out.length - 1] !== text.length) out.push(text.length);
	return out;
}

/** The last cut point at or before `offset` (clamped into the text). */
export function snapToGraphemeBoundary(text: string, offset: number): number {
	const k = Math.max(0, Math.min(text.length, Math.floor(offset)));
	if (k === 0 || k === text.length) return k;
	// Quick path: nothing around the offset that could hold a cluster together.
	const before = text.charCodeAt(k - 1);
	const after = text.charCodeAt(k);
	if (before < 0x300 && after < 0x300) return k;
	let best = 0;
	for (const b of graphemeBoundaries(text)) {
		if (b > k) break;
		best = b;
	}
	return best;
}

/**
 * The cut between whole characters whose prefix is nearest the fraction of the text: by the
 * prefix's width when a width is given (and the text has one), else by the count of characters.
 * A text of fewer than two characters is not cut (its length is answered).
 */
export function cutNearestFraction(text: string, fraction: number, width?: (prefix: string) => number): number {
	const cuts = graphemeBoundaries(text);
	const count = cuts.length - 1;
	if (count < 2) return text.length;
	const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
	const full = width ? width(text) : 0;
	let best = cuts[1];
	let bestDist = Infinity;
	for (let c = 1; c <= count - 1; c++) {
		const i = cuts[c];
		const ratio = width && full > 0 ? width(text.slice(0, i)) / full : c / count;
		const dist = Math.abs(ratio - f);
		if (dist < bestDist) {
			bestDist = dist;
			best = i;
		}
	}
	return best;
}
