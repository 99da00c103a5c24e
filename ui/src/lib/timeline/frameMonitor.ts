// Measures the durations between animation frames for the render overlay and the timing samples.
export const MAX_SAMPLES = 600;
const REESTIMATE_EVERY = 60;
const UNKNOWN_SLOW_MS = 33;

export type RedrawKey = 'phrases' | 'waveform' | 'loops' | 'bookmarks';

export interface FrameReadings {
	fpsAvg: number;
	lastFrameMs: number;
	p95Ms: number;
	fps1PercentLow: number;
	refreshRateHz: number | null;
	refreshRatePct: number | null;
}

export interface CounterSample {
	rendersPerSec: number;
	redrawsPerSec: Record<RedrawKey, number>;
	slowPerSec: number;
	/** ms since the last slow frame, −1 when none. */
	lastSlowAgeMs: number;
	lastSlowMs: number;
}

const emptyRedraws = (): Record<RedrawKey, number> => ({ phrases: 0, waveform: 0, loops: 0, bookmarks: 0 });

export class FrameMonitor {
	durations: number[] = [];
	counting = false;
	private renders = 0;
	private redraws = emptyRedraws();
	private slow = 0;
	private lastSlowAt: number | null = null;
	private lastSlowMs = 0;
	private lastStamp: number | null = null;
	private sampledAt: number;
	private refreshEstimate: number | null = null;

	constructor(
		private readonly now: () => number = () => performance.now(),
		private readonly screenRate: () => number | null = () => null
	) {
		this.sampledAt = now();
	}

	reset(): void {
		this.durations = [];
		this.lastStamp = null;
		this.refreshEstimate = null;
		this.renders = 0;
		this.redraws = emptyRedraws();
		this.slow = 0;
		this.lastSlowAt = null;
		this.sampledAt = this.now();
	}

	start(counting = true): void {
		this.counting = counting;
		this.lastStamp = null;
	}

	stop(): void {
		this.counting = false;
		this.lastStamp = null;
	}

	/** One animation frame at `stamp` ms. */
	frame(stamp: number): void {
		if (this.lastStamp !== null) {
			const d = stamp - this.lastStamp;
			if (Number.isFinite(d) && d >= 0) this.push(d, stamp);
		}
		this.lastStamp = stamp;
	}

	markRender(): void {
		if (this.counting) this.renders++;
	}

	markRedraw(key: RedrawKey): void {
		if (this.counting) this.redraws[key]++;
	}

	private push(d: number, stamp: number): void {
		this.durations.push(d);
		if (this.durations.length > MAX_SAMPLES) this.durations.shift();
		if (this.durations.length % REESTIMATE_EVERY === 0) this.refreshEstimate = this.refreshRate();
		const period = this.refreshEstimate ? 1000 / this.refreshEstimate : UNKNOWN_SLOW_MS / 2;
		if (d > 2 * period) {
			this.slow++;
			this.lastSlowAt = stamp;
			this.lastSlowMs = d;
		}
	}

	hasRate(): boolean {
		return this.durations.length > 0;
	}

	/** The screen's rate when plausible, else the rate measured from the fast frames. */
	refreshRate(): number | null {
		const n = this.durations.length;
		const screen = this.screenRate();
		if (n < 60) return screen ?? null;
		const sorted = [...this.durations].sort((a, b) => a - b);
		const p10 = sorted[Math.floor(0.1 * n)];
		const measured = p10 > 0 ? 1000 / p10 : 0;
		if (screen && screen >= 0.8 * measured) return screen;
		return measured > 0 ? Math.round(measured / 5) * 5 : null;
	}

	readings(): FrameReadings {
		const d = this.durations;
		const n = d.length;
		if (n === 0) return { fpsAvg: 0, lastFrameMs: 0, p95Ms: 0, fps1PercentLow: 0, refreshRateHz: this.refreshRate(), refreshRatePct: null };
		const sum = d.reduce((a, b) => a + b, 0);
		const fpsAvg = sum > 0 ? Math.round((n / sum) * 1000) : 0;
		const sorted = [...d].sort((a, b) => a - b);
		const p95Ms = sorted[Math.min(n - 1, Math.floor(0.95 * n))];
		const slowest = sorted.slice(n - Math.max(1, Math.ceil(0.01 * n)));
		const meanSlow = slowest.reduce((a, b) => a + b, 0) / slowest.length;
		const refresh = this.refreshRate();
		return {
			fpsAvg,
			lastFrameMs: d[n - 1],
			p95Ms,
			fps1PercentLow: meanSlow > 0 ? Math.round(1000 / meanSlow) : 0,
			refreshRateHz: refresh,
			refreshRatePct: refresh ? Math.round((fpsAvg / refresh) * 100) : null
		};
	}

	/** Rates per second since the previous sample; the counters start again. */
	sampleCounters(): CounterSample {
		const t = this.now();
		const secs = Math.max(1e-3, (t - this.sampledAt) / 1000);
		const per = (v: number) => v / secs;
		const redrawsPerSec = emptyRedraws();
		for (const k of Object.keys(redrawsPerSec) as RedrawKey[]) redrawsPerSec[k] = per(this.redraws[k]);
		const out: CounterSample = {
			rendersPerSec: per(this.renders),
			redrawsPerSec,
			slowPerSec: per(this.slow),
			lastSlowAgeMs: this.lastSlowAt === null ? -1 : t - this.lastSlowAt,
			lastSlowMs: this.lastSlowAt === null ? 0 : this.lastSlowMs
		};
		this.renders = 0;
		this.redraws = emptyRedraws();
		this.slow = 0;
		this.sampledAt = t;
		return out;
	}
}

export interface OverlayRow {
	label: string;
	value: string;
}

const rate = (v: number) => `${Math.round(v)}/s`;

/** The render overlay's rows; null stands for a divider. */
export function overlayRows(r: FrameReadings, c: CounterSample): (OverlayRow | null)[] {
	const refresh = r.refreshRateHz ? String(r.refreshRateHz) : '–';
	const pct = r.refreshRatePct !== null ? `${r.refreshRatePct}%` : '–';
	let last = '–';
	if (c.lastSlowAgeMs >= 0) {
		const age = c.lastSlowAgeMs < 1000 ? `${Math.round(c.lastSlowAgeMs)}ms ago` : `${(c.lastSlowAgeMs / 1000).toFixed(1)}s ago`;
		last = `${Math.round(c.lastSlowMs)}ms · ${age}`;
	}
	return [
		{ label: 'FPS', value: `${r.fpsAvg} / ${refresh} · ${pct}` },
		{ label: '1% low', value: String(r.fps1PercentLow) },
		{ label: 'Frame', value: `${r.lastFrameMs.toFixed(1)}ms p95 ${r.p95Ms.toFixed(1)}ms` },
		null,
		{ label: 'Render', value: rate(c.rendersPerSec) },
		{ label: 'Répliques', value: rate(c.redrawsPerSec.phrases) },
		{ label: 'Waveform', value: rate(c.redrawsPerSec.waveform) },
		{ label: 'Loops', value: rate(c.redrawsPerSec.loops) },
		{ label: 'Bookmarks', value: rate(c.redrawsPerSec.bookmarks) },
		null,
		{ label: 'Slow', value: rate(c.slowPerSec) },
		{ label: 'Last', value: last }
	];
}

/** The "perf.timeline_fps_sample" properties of a monitor. */
export function fpsSample(mode: 'edit' | 'playback', r: FrameReadings, sessionDurationMs?: number): Record<string, unknown> {
	const out: Record<string, unknown> = {
		mode,
		engineVersion: 'v1',
		renderer: 'canvas',
		fpsAvg: r.fpsAvg,
		fps1PercentLow: r.fps1PercentLow,
		frameTimeP95Ms: Math.round(r.p95Ms),
		refreshRateHz: r.refreshRateHz,
		refreshRatePct: r.refreshRatePct
	};
	if (sessionDurationMs !== undefined) out.sessionDurationMs = Math.round(sessionDurationMs);
	return out;
}
