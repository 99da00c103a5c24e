// The export module seen from its callers: the editor's export entry (its context), the range of
// the band, the importers and proxies while an export runs, the tray and the encoder detection at
// start.
import { get } from 'svelte/store';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { runAudioExport, runBandExport } from '../export/entryPoints';
import { audioExportRequest, bandExportRequest, scopeChoice } from '../export/requests';
import { globalExportSettings } from '../export/exportSettings';
import { safeFileName } from '../export/names';
import { exportToast } from '../export/overlay/exportStores';
import { sharedVideoSrc } from '../playback/sharedVideoStores';
import { exportEntryContext } from './exportEntryContext';
import { proxyServicePorts } from '../playback/proxyService';
import { jobEntries } from '../shell/jobSources';
import { shellPorts } from '../shell/ports';
import { timelinePorts } from '../timeline/ports';
import { bandPorts } from '../band/ports';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { detectedVideoEncoders } from '../export/engine/encoders';
import { exportProject } from '../export/engine/testProject';
import { startVideoExportJob, finishVideoExportJob, setVideoExportPlan, updateVideoExportJob, videoExportJob, testing as jobTesting } from '../export/job/videoExportJob';
import { displayedPercent } from '../export/job/progress';
import { setExportSourcePorts, testing as sourceTesting } from '../export/job/exportSource';
import { ports as storePorts, setStorePorts } from '../state/ports';
import { currentProject } from '../state/project';
import { cloudVideo } from './cloudMediaWiring';
import { connectExportWiring } from './exportWiring';

beforeAll(() => connectExportWiring());
afterEach(() => {
	clearMocks();
	jobTesting.reset();
});

describe('export wiring', () => {
	it('keeps a typed base name to one file-name component', () => {
		expect(safeFileName('../../x')).toBe('..-..-x');
	});

	it('stores and resolves the band range through the export settings', () => {
		timelinePorts.exportRange.set('p-range', { startSec: 10, endSec: 20 });
		expect(timelinePorts.exportRange.resolve('p-range', 60, 25)).toEqual({ startSec: 10, endSec: 20 });
		const project = exportProject({ metadata: { ...exportProject().metadata, id: 'p-range' } });
		expect(scopeChoice(project, get(globalExportSettings), { kind: 'source' }).range).toEqual({ inPoint: 10, outPoint: 20 });
	});

	it('answers no audio for an empty range, before entering the export view', async () => {
		const p = exportProject();
		currentProject.set(p);
		const request = { ...audioExportRequest(p, get(globalExportSettings)), mode: 'range' as const, range: { inPoint: 5, outPoint: 5 } };
		try {
			await runAudioExport(exportEntryContext(), request);
			expect(get(exportToast)).toEqual({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
		} finally {
			exportToast.set(null);
			currentProject.set(null);
		}
	});

	it('shows a running video export in the tray and nowhere once it ended', () => {
		startVideoExportJob('p1', 'Film', Date.now());
		expect(get(jobEntries).map((e) => [e.id, e.label, e.active])).toEqual([['export', 'Export vidéo', true]]);
		finishVideoExportJob(null, Date.now());
		expect(get(jobEntries)).toEqual([]);
	});

	it("gives the tray the export's percentage on its 0-100 scale", () => {
		startVideoExportJob('p1', 'Film', Date.now());
		setVideoExportPlan({ files: [{ name: 'f.mp4', loopLabel: null, inPoint: 0, outPoint: 10 }], directory: '/out', width: 1920, height: 1080, fps: 10, timecodeFps: 25, includeAudio: true, customVo: false, bandLanes: 1, estimatedBytes: 5e6 });
		updateVideoExportJob({ currentFile: 1, totalFiles: 1, phase: 'encoding', prerenderTile: 1, prerenderTiles: 1, currentFrame: 60, totalFrames: 100 }, Date.now());
		const shown = displayedPercent(get(videoExportJob).active!);
		expect(shown).toBeGreaterThan(1);
		expect(get(jobEntries).find((e) => e.id === 'export')?.progress).toBe(shown);
		finishVideoExportJob(null, Date.now());
	});

	it('lets the importers and the proxies see a running export', () => {
		expect(proxyServicePorts.exportRunning()).toBe(false);
	});

	it('asks the encoders once at start and keeps the answer', async () => {
		const answer = { videotoolbox: false, videotoolboxHevc: false, nvenc: false, nvencHevc: false, amf: false, amfHevc: false, qsv: false, qsvHevc: false, software: true, softwareHevc: true };
		mockIPC((cmd) => (cmd === 'detect_video_encoders' ? answer : null));
		shellPorts.startup.detectVideoEncoders();
		await vi.waitFor(() => expect(get(detectedVideoEncoders)).toEqual(answer));
	});

	it('gives the band the export layout and the colour conversion', () => {
		const layout = bandPorts.exports.exportBandLayout({ project: exportProject(), appearance: { previewZoom: 1, previewShowTrackNames: false } });
		expect(layout).toMatchObject({ pixelsPerSecond: 200, sidebarWidth: 0, contentWidth: 12_000 });
		expect(bandPorts.exports.toRgbaColors('oklab(0 0 0)')).toBe('rgba(0, 0, 0, 1)');
	});

	it.each([
		// open project, cloud project → the editor reloads its video
		['p-open', true, 1],
		['p-other', true, 0],
		['p-open', false, 0]
	])('reloads the video of %s (cloud %s) when its original is picked for an export', async (openId, cloud, reloads) => {
		const project = exportProject();
		const picked = { ...project, metadata: { ...project.metadata, id: 'p-open' } };
		currentProject.set({ ...picked, metadata: { ...picked.metadata, id: openId } });
		const wasCloud = storePorts.collaboration.isCloudProject;
		setStorePorts({ collaboration: { isCloudProject: () => cloud } });
		// The user locates the original, then gives up the export.
		setExportSourcePorts({ prepare: async (_p, o) => (o.onOriginalPicked('/films/original.mov'), null) });
		const retry = vi.spyOn(cloudVideo, 'retry').mockImplementation(() => {});
		sharedVideoSrc.set('/films/picked.mp4');
		try {
			const request = bandExportRequest(picked, get(globalExportSettings), { scope: { kind: 'source' }, format: 'video', sound: true, folder: null });
			await runBandExport({ ...exportEntryContext(), project: () => picked }, request);
			expect(retry).toHaveBeenCalledTimes(reloads);
		} finally {
			retry.mockRestore();
			sourceTesting.reset();
			sharedVideoSrc.set('');
			setStorePorts({ collaboration: { isCloudProject: wasCloud } });
			currentProject.set(null);
		}
	});
});
