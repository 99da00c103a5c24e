// The launch controller: what runs for each request, and what stops it first.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioStem, ProjectDocument } from '../document/types';

vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(),
	listen: vi.fn(async () => () => {})
}));
vi.mock('../shell/notices', () => ({ showNotice: vi.fn() }));
vi.mock('../playback/waveformSource', async (importOriginal) => ({
	...(await importOriginal<typeof import('../playback/waveformSource')>()),
	resolveLocalOriginalPath: vi.fn()
}));
vi.mock('./cloudSeparation', async (importOriginal) => ({
	...(await importOriginal<typeof import('./cloudSeparation')>()),
	startCloudSeparation: vi.fn(async () => ({ jobId: 'job-1', wsUrl: 'wss://s/api/v1/separations/job-1/stream' })),
	followJob: vi.fn(async () => {})
}));
vi.mock('./localSeparation', async (importOriginal) => ({
	...(await importOriginal<typeof import('./localSeparation')>()),
	runLocalSeparation: vi.fn(async () => {})
}));
import { invoke } from '../ipc';
import { MEDIA_UNAVAILABLE_MESSAGE, resolveLocalOriginalPath } from '../playback/waveformSource';
import { showNotice } from '../shell/notices';
import { currentProject, loadProject } from '../state/project';
import { followJob, startCloudSeparation } from './cloudSeparation';
import { runLocalSeparation } from './localSeparation';
import { SPEED_KEY } from './localEstimates';
import { setAudioJobPorts, testing as audioJobPortsTesting } from './ports';
import { EXPORT_BUSY, launchSeparation, separationDialogOpen, separationLaunchPorts, testing } from './separationLaunch';

const stem = (id: string, kind: string): AudioStem => ({ id, sourceId: 'src', kind, filePath: `/stems/${id}.wav`, isMuted: false, isSolo: false, volume: 1, status: 'ready' });
const saved = { ...separationLaunchPorts };

function project(stems: AudioStem[] = [stem('orig', 'original')]): ProjectDocument {
	const doc = makeDoc({ id: 'proj' });
	doc.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration: 600, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'ep1.mkv', channels: 6, sampleRate: 48000, duration: 600 }];
	doc.audio.stems = stems;
	return doc;
}

beforeEach(() => {
	localStorage.clear();
	testing.reset();
	vi.mocked(invoke).mockReset();
	vi.mocked(invoke).mockResolvedValue(null as never);
	vi.mocked(showNotice).mockReset();
	vi.mocked(startCloudSeparation).mockClear();
	vi.mocked(followJob).mockClear();
	vi.mocked(runLocalSeparation).mockClear();
	vi.mocked(resolveLocalOriginalPath).mockResolvedValue('/films/ep1.mkv');
	vi.spyOn(console, 'error').mockImplementation(() => {});
	loadProject(project());
	separationDialogOpen.set(true);
});

afterEach(() => {
	testing.use(saved);
	audioJobPortsTesting.reset();
	vi.restoreAllMocks();
});

describe('launching a separation', () => {
	it('starts a cloud job, records it at 5 % and follows it on the stream address it was given', async () => {
		await launchSeparation({ method: 'ai', audioIndex: 1, mode: 'cloud' });
		expect(startCloudSeparation).toHaveBeenCalledWith({ projectId: 'proj', sourceId: 'src', audioIndex: 1, videoPath: '/films/ep1.mkv' });
		expect(get(currentProject)!.audio.jobs).toEqual([{ id: 'job-1', sourceId: 'src', kind: 'voice-separation', status: 'running', progress: 0.05 }]);
		expect(followJob).toHaveBeenCalledWith('job-1', 'wss://s/api/v1/separations/job-1/stream');
		expect(get(separationDialogOpen)).toBe(false);
	});

	it('runs a local job with the model and pipeline asked, and keeps the speed', async () => {
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'local', modelId: 'm1', pipelineId: 'p1', speed: 'quality' });
		expect(runLocalSeparation).toHaveBeenCalledWith(expect.objectContaining({ projectId: 'proj', sourceId: 'src', modelId: 'm1', pipelineId: 'p1', videoPath: '/films/ep1.mkv', durationSeconds: 600 }));
		expect(localStorage.getItem(SPEED_KEY)).toBe('quality');
	});

	it('refines a centre cut with an AI run of the cut file, track 0, the cut’s own panel kept quiet', async () => {
		const runCenterCut = vi.fn(async () => ({ stemId: 'cc', filePath: '/stems/cc.wav' }));
		testing.use({ runCenterCut });
		await launchSeparation({ method: 'center-cut', audioIndex: 2, refine: { mode: 'cloud' } });
		expect(runCenterCut).toHaveBeenCalledWith(2, { quietSuccess: true });
		expect(startCloudSeparation).toHaveBeenCalledWith(expect.objectContaining({ audioIndex: 0, videoPath: '/stems/cc.wav' }));
		expect(resolveLocalOriginalPath).not.toHaveBeenCalled();
	});

	it('runs a plain centre cut alone', async () => {
		const runCenterCut = vi.fn(async () => ({ stemId: 'cc', filePath: '/stems/cc.wav' }));
		testing.use({ runCenterCut });
		await launchSeparation({ method: 'center-cut', audioIndex: 2 });
		expect(runCenterCut).toHaveBeenCalledWith(2, { quietSuccess: false });
		expect(startCloudSeparation).not.toHaveBeenCalled();
	});

	it('keeps the source’s separated stems and their files while a new run goes (its stems replace them)', async () => {
		loadProject(project([stem('orig', 'original'), stem('cc', 'center-cut'), stem('inst', 'instrumental'), stem('voice', 'voice')]));
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(get(currentProject)!.audio.stems.map((s) => s.id)).toEqual(['orig', 'cc', 'inst', 'voice']);
		expect(vi.mocked(invoke).mock.calls.filter(([c]) => c === 'delete_stem_file')).toEqual([]);
	});

	it('shows the unavailable-media notice with "Localiser…" and changes nothing without the video on this computer', async () => {
		const locateVideo = vi.fn();
		setAudioJobPorts({ replaceVideo: locateVideo });
		vi.mocked(resolveLocalOriginalPath).mockResolvedValue(null);
		loadProject(project([stem('orig', 'original'), stem('inst', 'instrumental')]));
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(startCloudSeparation).not.toHaveBeenCalled();
		expect(get(currentProject)!.audio.stems.map((s) => s.id)).toEqual(['orig', 'inst']);
		const [message, kind, ms, action] = vi.mocked(showNotice).mock.calls[0];
		expect([message, kind, ms, action?.label]).toEqual([MEDIA_UNAVAILABLE_MESSAGE, 'error', 8000, 'Localiser…']);
		action!.onClick();
		expect(locateVideo).toHaveBeenCalled();
	});

	it('waits for a running export or publication', async () => {
		testing.use({ exportBusy: () => true });
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(showNotice).toHaveBeenCalledWith(EXPORT_BUSY, 'info', 6000);
		expect(startCloudSeparation).not.toHaveBeenCalled();
	});

	it('shows a launch failure with its message', async () => {
		vi.mocked(startCloudSeparation).mockRejectedValueOnce(new Error('Accès refusé.'));
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(showNotice).toHaveBeenCalledWith('Accès refusé.', 'error', 6000);
	});
});
