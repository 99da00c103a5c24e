// A take's samples as the capture left them: views on its pages, in order. Cutting stalls out and
// splitting a continuous take make new lists of views; nothing here copies the take whole.
/**
 * Samples of one page of the capture, about 175 s at 48 kHz, and of one part of a take's upload
 * (32 MiB): a long take goes up page by page, each from its own buffer, in few enough requests
 * that their round trips do not weigh on the save (an hour is 21 of them).
 */
export const PAGE_SAMPLES = 1 << 23;

export class TakeSamples {
	readonly length: number;

	private constructor(readonly pieces: readonly Float32Array[]) {
		this.length = pieces.reduce((n, p) => n + p.length, 0);
	}

	static of(pieces: readonly Float32Array[]): TakeSamples {
		return new TakeSamples(pieces.filter((p) => p.length > 0));
	}

	/** The runs one after the other. */
	static concat(runs: readonly TakeSamples[]): TakeSamples {
		return new TakeSamples(runs.flatMap((r) => r.pieces));
	}

	/** Samples `from` to `to`, clamped as an array's subarray clamps them, sharing the pages. */
	subarray(from: number, to = this.length): TakeSamples {
		const clamp = (i: number) => Math.min(this.length, Math.max(0, i < 0 ? this.length + i : i));
		const a = clamp(from);
		const b = Math.max(a, clamp(to));
		const out: Float32Array[] = [];
		let at = 0;
		for (const piece of this.pieces) {
			if (at >= b) break;
			const lo = Math.max(a, at) - at;
			const hi = Math.min(b, at + piece.length) - at;
			if (hi > lo) out.push(lo === 0 && hi === piece.length ? piece : piece.subarray(lo, hi));
			at += piece.length;
		}
		return new TakeSamples(out);
	}
}
