import { describe, expect, it } from 'vitest';
import { entrySummary, etaText, LatestOnly, sortEntries, trayTone, type StatusEntry } from './jobTray';

const entry = (id: string, p: Partial<StatusEntry> = {}): StatusEntry => ({ id, label: id, progress: null, tone: 'progress', active: true, ...p });

describe('job tray', () => {
	it.each([
		[45, '≈ 45 s'],
		[5, '≈ 10 s'],
		[600, '≈ 10 min'],
		[4000, '≈ 1 h 07']
	])('eta %d s → %s', (s, text) => expect(etaText(s)).toBe(text));

	it('puts the failed job first, then the active ones', () => {
		const list = [entry('a'), entry('b'), entry('c', { tone: 'error', active: false }), entry('d'), entry('e')];
		expect(sortEntries(list).map((e) => e.id)).toEqual(['c', 'a', 'b', 'd', 'e']);
		expect(trayTone(list)).toBe('error');
		expect(trayTone([entry('x', { tone: 'success', active: false })])).toBe('success');
		expect(trayTone([entry('x', { tone: 'queued', active: false })])).toBe('queued');
	});

	it('summarises an entry', () => {
		expect(entrySummary(entry('Export vidéo', { progress: 40, eta: '≈ 45 s' }))).toBe('Export vidéo · 40 % · ≈ 45 s');
		expect(entrySummary(entry('Proxy vidéo'))).toBe('Proxy vidéo');
		// A source that reports a raw fraction of its work is still written whole.
		expect(entrySummary(entry('Proxy vidéo', { progress: 17.466666666666665, eta: '≈ 2 min' }))).toBe('Proxy vidéo · 17 % · ≈ 2 min');
	});

	it('applies only the latest of overlapping reads', async () => {
		const latest = new LatestOnly();
		const applied: boolean[] = [];
		let releaseFirst!: (v: boolean) => void;
		const first = latest.run(() => new Promise<boolean>((r) => (releaseFirst = r)), (v) => applied.push(v));
		await latest.run(async () => false, (v) => applied.push(v));
		releaseFirst(true);
		await first;
		expect(applied).toEqual([false]);
	});
});
