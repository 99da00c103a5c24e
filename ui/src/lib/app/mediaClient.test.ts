import { describe, expect, it } from 'vitest';
import type { ProxyJob, ProxyJobState } from '../playback/proxyJobs';
import { proxyJobActiveFor } from '../playback/editorMedia';
import { proxyTrayEntry } from './mediaClient';

const idle: ProxyJobState = { activeJob: null, queueLength: 0, justCompleted: 0, lastError: null, transcodedSec: 0, transcodedFor: null };
const job = (p: Partial<ProxyJob> = {}): ProxyJob => ({ jobId: 'j1', sourcePath: '/v/a.mkv', percent: 42.5, etaSec: 75, phase: 'encoding', videoOnly: true, ...p });

describe('proxy job in the job tray', () => {
	it.each([
		['no job', idle, null],
		['an encoding proxy, its percent rounded', { ...idle, activeJob: job({ percent: 17.466666666666665 }) }, { id: 'proxy', label: 'Proxy vidéo', progress: 17, tone: 'progress', active: true, eta: '≈ 1 min' }],
		['a queued job has no progress yet', { ...idle, activeJob: job({ phase: 'queued' }), queueLength: 2 }, { id: 'proxy', label: 'Proxy vidéo', progress: null, tone: 'queued', active: true }],
		['a video-only remux, no eta yet', { ...idle, activeJob: job({ kind: 'remux', etaSec: 0, percent: 120 }) }, { id: 'proxy', label: 'Préparation vidéo', progress: 100, tone: 'progress', active: true }],
		['a remux carrying sound', { ...idle, activeJob: job({ kind: 'remux', videoOnly: false }) }, expect.objectContaining({ label: 'Conversion audio' })],
		['a failed job stays listed as an error', { ...idle, lastError: 'ffmpeg exited' }, { id: 'proxy', label: 'Proxy vidéo', progress: null, tone: 'error', active: false }]
	] as const)('%s', (_name, state, entry) => {
		expect(proxyTrayEntry(state as ProxyJobState)).toEqual(entry);
	});

	it.each([
		[null, '/v/a.mkv', false],
		[job(), '/v/a.mkv', true],
		[job(), '/v/b.mkv', false],
		[job(), null, true]
	])('job %o is active for %s: %s', (active, path, expected) => {
		expect(proxyJobActiveFor({ ...idle, activeJob: active }, path)).toBe(expected);
	});
});
