// Cuts a continuous recording into one take per phrase it crossed. Segments overlap in the file;
// their trims make neighbouring takes meet halfway between two phrases, never inside one.
export interface SplitPhrase {
	id: string;
	startTime: number;
	endTime: number;
}

/** What a recording can be cut from: an array, or a captured take's pieces. */
export interface SampleRun<S> {
	readonly length: number;
	subarray(from: number, to: number): S;
}

export interface TakeSegment<S = Float32Array> {
	phraseId: string;
	/** Timeline time of the segment's first sample, before the latency offset. */
	start: number;
	/** A view on the recording's samples, not a copy. */
	samples: S;
	trimStart: number;
	trimEnd: number;
}

const ms = (s: number): number => Math.round(s * 1000) / 1000;

/**
 * `j` is the timeline time of the recording's first sample; `phrases` the candidates (the role's
 * phrases by start time whose end is after `j`).
 */
export function splitContinuousTake<S extends SampleRun<S>>(
	samples: S,
	rate: number,
	j: number,
	phrases: readonly SplitPhrase[],
	preRoll: number,
	postRoll: number
): TakeSegment<S>[] {
	const count = samples.length;
	const e = j + count / rate;
	const out: TakeSegment<S>[] = [];
	phrases.forEach((h, i) => {
		const prev = i > 0 ? phrases[i - 1] : null;
		const next = i + 1 < phrases.length ? phrases[i + 1] : null;
		const f = Math.max(j, h.startTime - preRoll);
		const m = Math.min(e, h.endTime + postRoll);
		if (m <= f) return;
		const from = Math.max(0, Math.round((f - j) * rate));
		const to = Math.min(count, Math.round((m - j) * rate));
		if (to <= from) return;
		const c = prev ? Math.min(h.startTime, (prev.endTime + h.startTime) / 2) : f;
		const d = next ? Math.max(h.endTime, (h.endTime + next.startTime) / 2) : m;
		out.push({
			phraseId: h.id,
			start: f,
			samples: samples.subarray(from, to),
			trimStart: ms(Math.max(0, c - f)),
			trimEnd: ms(Math.max(0, m - d))
		});
	});
	return out;
}
