// Timing of searches run once per keystroke: the median and the fastest time of one keystroke for
// each search, over several rounds of typing the same word letter by letter. The searches take
// turns at each keystroke, so a load that comes and goes on the machine weighs on all of them
// alike; the fastest times are those the load spared.
function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export interface KeystrokeTime {
	median: number;
	fastest: number;
}

export function keystrokeTimes(fns: readonly ((typed: string) => unknown)[], typed: readonly string[], rounds: number): KeystrokeTime[] {
	const times = fns.map(() => [] as number[]);
	for (let r = 0; r < rounds; r++) {
		for (const q of typed) {
			fns.forEach((fn, i) => {
				const t0 = performance.now();
				fn(q);
				times[i].push(performance.now() - t0);
			});
		}
	}
	return times.map((t) => ({ median: median(t), fastest: Math.min(...t) }));
}
