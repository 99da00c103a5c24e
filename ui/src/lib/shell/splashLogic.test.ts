import { afterEach, describe, expect, it, vi } from 'vitest';
import { channelOfVersion, ffmpegProgressView, formatBytes, StepPacer, transferMeta, updateProgress } from './splashLogic';

describe('FFmpeg progress mapping', () => {
	it.each([
		[{ phase: 'checking_path' }, 'checking', null],
		[{ phase: 'checking_appdata' }, 'checking', null],
		[{ phase: 'idle' }, 'checking', null],
		[{ phase: 'downloading', bytes: 50, total: 100 }, 'downloading', 28],
		[{ phase: 'downloading', bytes: 100, total: 100 }, 'downloading', 55],
		[{ phase: 'downloading', bytes: 50 }, 'downloading', null],
		[{ phase: 'downloading', bytes: 50, total: 0 }, 'downloading', null],
		[{ phase: 'verifying' }, 'verifying', 56],
		[{ phase: 'extracting' }, 'extracting', 58]
	])('%j', (ev, phase, progress) => {
		const view = ffmpegProgressView(ev)!;
		expect(view.phase).toBe(phase);
		expect(view.progress).toBe(progress);
	});
	it('ignores an unknown phase', () => expect(ffmpegProgressView({ phase: 'x' })).toBeNull());
});

describe('update progress and sizes', () => {
	it('maps the download between 65 and 100', () => {
		expect(updateProgress(0, 200)).toEqual({ percent: 0, progress: 65 });
		expect(updateProgress(100, 200)).toEqual({ percent: 50, progress: 82.5 });
		expect(updateProgress(200, 200)).toEqual({ percent: 100, progress: 100 });
		expect(updateProgress(10, 0)).toBeNull();
	});
	it('formats sizes in KB below 1 MiB, in MB above', () => {
		expect(formatBytes(512)).toBe('0.5 KB');
		expect(formatBytes(1048575)).toBe('1024.0 KB');
		expect(formatBytes(1048576)).toBe('1.0 MB');
		expect(transferMeta(524288, 1048576)).toBe('512.0 KB / 1.0 MB · 50 %');
		expect(transferMeta(2048, 0)).toBe('2.0 KB');
	});
	it('derives the channel from the version', () => {
		expect(channelOfVersion('1.10.0-beta.3')).toBe('beta');
		expect(channelOfVersion('1.10.0')).toBe('stable');
		expect(channelOfVersion(null)).toBe('stable');
	});
});

describe('StepPacer', () => {
	afterEach(() => vi.useRealTimers());
	it('shows only the last of five texts, 550 ms after the previous one', () => {
		vi.useFakeTimers();
		const shown: string[] = [];
		const pacer = new StepPacer((t) => shown.push(t), 550, () => Date.now());
		pacer.push('a');
		expect(shown).toEqual(['a']);
		for (const t of ['b', 'c', 'd', 'e', 'f']) {
			vi.advanceTimersByTime(20);
			pacer.push(t);
		}
		expect(shown).toEqual(['a']);
		vi.advanceTimersByTime(449);
		expect(shown).toEqual(['a']);
		vi.advanceTimersByTime(1);
		expect(shown).toEqual(['a', 'f']);
		vi.advanceTimersByTime(600);
		pacer.push('g');
		expect(shown).toEqual(['a', 'f', 'g']);
	});
});
