import { describe, expect, it } from 'vitest';
import { FrameMonitor, fpsSample, overlayRows } from './frameMonitor';

function run(durations: number[], screen: number | null = null) {
	let now = 0;
	const m = new FrameMonitor(() => now, () => screen);
	m.start(true);
	m.frame(0);
	for (const d of durations) {
		now += d;
		m.frame(now);
	}
	return { m, advance: (ms: number) => (now += ms) };
}

describe('frame monitor', () => {
	it('reads average, p95 and the 1 % low of steady frames with a few slow ones', () => {
		const durations = [...Array(95).fill(16), ...Array(5).fill(50)];
		const { m } = run(durations);
		const r = m.readings();
		const sum = 95 * 16 + 5 * 50;
		expect(r.fpsAvg).toBe(Math.round((100 / sum) * 1000));
		expect(r.p95Ms).toBe(50);
		expect(r.fps1PercentLow).toBe(20);
		expect(r.lastFrameMs).toBe(50);
	});

	it.each([
		['fewer than 60 frames and no screen rate', 30, null, null],
		['fewer than 60 frames use the screen rate', 30, 144, 144],
		['a plausible screen rate is kept', 120, 60, 60],
		['a screen rate far below the measured one gives way', 120, 30, 60]
	])('refresh rate: %s', (_, n, screen, expected) => {
		const { m } = run(Array(n).fill(1000 / 60), screen);
		expect(m.refreshRate()).toBe(expected);
	});

	it('keeps the last 600 frames only', () => {
		const { m } = run(Array(700).fill(16));
		expect(m.durations.length).toBe(600);
	});

	it('shows "–" as the last slow frame until a frame exceeds twice the refresh period', () => {
		const { m, advance } = run(Array(120).fill(1000 / 60));
		let rows = overlayRows(m.readings(), m.sampleCounters());
		expect(rows.at(-1)).toEqual({ label: 'Last', value: '–' });
		expect(rows[0]).toEqual({ label: 'FPS', value: '60 / 60 · 100%' });

		const t = advance(40);
		m.frame(t);
		advance(250);
		rows = overlayRows(m.readings(), m.sampleCounters());
		expect(rows.at(-1)).toEqual({ label: 'Last', value: '40ms · 250ms ago' });
		advance(1500);
		expect(overlayRows(m.readings(), m.sampleCounters()).at(-1)!.value).toBe('40ms · 1.8s ago');
	});

	it('samples rates per second since the previous sample and starts again', () => {
		const { m, advance } = run([]);
		m.sampleCounters();
		for (let i = 0; i < 30; i++) m.markRender();
		m.markRedraw('phrases');
		m.markRedraw('phrases');
		advance(2000);
		const c = m.sampleCounters();
		expect(c.rendersPerSec).toBe(15);
		expect(c.redrawsPerSec.phrases).toBe(1);
		expect(m.sampleCounters().rendersPerSec).toBe(0);
	});

	it('describes a timing sample', () => {
		const { m } = run(Array(120).fill(1000 / 60));
		expect(fpsSample('playback', m.readings(), 6123.4)).toEqual({
			mode: 'playback',
			engineVersion: 'v1',
			renderer: 'canvas',
			fpsAvg: 60,
			fps1PercentLow: 60,
			frameTimeP95Ms: 17,
			refreshRateHz: 60,
			refreshRatePct: 100,
			sessionDurationMs: 6123
		});
	});
});
