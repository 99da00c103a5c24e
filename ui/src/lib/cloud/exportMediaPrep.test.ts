import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { clearMocks, emitMockEvent, mockCalls, mockIPC, type MockArgs } from '../testing/ipc-mock';
import { setWaveformSourcePorts } from '../playback/waveformSource';
import type { ProjectRecord } from '../state/projectsDatabase';
import { resolveExportSource, setExportSourcePorts, testing as exportSourceTesting } from '../export/job/exportSource';
import { testing as cloudClientTesting } from './cloudClient';
import { testing as mediaTesting } from './cloudMedia';
import {
	answerExportSource,
	cancelExportMediaPrep,
	CUSTOM_VO_NEEDS_STEMS,
	downloadPercent,
	exportMediaPrep,
	prepareExportMedia,
	testing,
	type SourceChoice
} from './exportMediaPrep';

function project(): ProjectDocument {
	const d = makeDoc({ id: 'p1' });
	d.video.source = { path: '/owner/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.audio.stems = [
		{ id: 's1', sourceId: 'a', kind: 'voice', status: 'ready', filePath: '', isMuted: false, isSolo: false, volume: 1 },
		{ id: 's2', sourceId: 'a', kind: 'instrumental', status: 'ready', filePath: '/stems/me.wav', isMuted: false, isSolo: false, volume: 1 }
	];
	return d;
}

let mediaStatus: unknown = { status: 'ready', shareMediaKey: 'k1' };
let commands: (cmd: string, args: MockArgs) => unknown;
const notices: string[] = [];

beforeEach(() => {
	notices.length = 0;
	mediaStatus = { status: 'ready', shareMediaKey: 'k1' };
	commands = () => null;
	mockIPC((cmd, args) => commands(cmd, args));
	cloudClientTesting.setDeps({
		fetch: async (url) => (url.endsWith('/media') ? new Response(JSON.stringify(mediaStatus)) : new Response('output_emb_0.m3u8')),
		tokenStrict: async () => 'tok',
		baseUrl: () => 'https://cloud.example'
	});
	// A member's project: the recorded path is the owner's, not trusted here.
	mediaTesting.setDeps({ row: async () => ({ id: 'p1', syncRole: 'editor' }) as ProjectRecord });
	// The stems as the document records them, no file dialog, no media folder, no probe.
	testing.setDeps({
		localStems: async (p) => p,
		stemHere: async (p, id) => !!p.audio?.stems?.find((s) => s.id === id)?.filePath,
		isCloudProjectDurable: async () => false,
		pickVideo: async () => null,
		defaultMediaFolder: () => undefined,
		rememberOriginal: () => {},
		probe: () => Promise.reject(new Error('sonde indisponible'))
	});
	setWaveformSourcePorts({ exists: async () => false, locatedOriginal: () => null });
	testing.setDeps({ isCloud: () => true, notify: (m) => notices.push(m) });
});
afterEach(() => {
	testing.reset();
	mediaTesting.reset();
	exportSourceTesting.reset();
	clearMocks();
	vi.restoreAllMocks();
});

async function answer(choice: SourceChoice): Promise<void> {
	await vi.waitFor(() => expect(get(exportMediaPrep).dialog).not.toBeNull());
	answerExportSource(choice);
}

const downloads = (result: string | null, during?: () => void) => (cmd: string) => {
	if (cmd === 'download_cloud_media') {
		emitMockEvent('cloud-media://download-progress', { processedSec: 15, totalSec: 60 });
		during?.();
		return result;
	}
	if (cmd === 'proxy_probe_video') return { width: 1280, height: 720 };
	return null;
};

describe('preparing the media of an export', () => {
	it('passes a project that is not a cloud project, or whose original is here, without asking', async () => {
		testing.setDeps({ isCloud: () => false, isCloudProjectDurable: async () => false });
		expect((await prepareExportMedia(project()))?.project.video.source?.path).toBe('/owner/film.mp4');
		testing.setDeps({ isCloud: () => true });
		setWaveformSourcePorts({ exists: async (p) => p === '/films/original.mov', locatedOriginal: () => '/films/original.mov' });
		expect((await prepareExportMedia(project()))?.project.video.source?.path).toBe('/films/original.mov');
		expect(get(exportMediaPrep).dialog).toBeNull();
	});

	it('is the export port: the export reads the media this module prepares', async () => {
		setExportSourcePorts({ prepare: (p, o) => prepareExportMedia(p, o) });
		testing.setDeps({ isCloud: () => false });
		expect((await resolveExportSource(project(), () => {}))?.project.metadata.id).toBe('p1');
	});

	it('downloads the online version with its progress and removes it after the export', async () => {
		const percents: (number | null)[] = [];
		const off = exportMediaPrep.subscribe((s) => s.prep && percents.push(s.prep.percent));
		commands = downloads('/cache/cloud-export/p1.mp4');
		const pending = prepareExportMedia(project());
		await answer('cloud');
		const r = await pending;
		off();
		expect(percents).toContain(25);
		expect(r?.project.video.source).toMatchObject({ path: '/cache/cloud-export/p1.mp4', dimensions: { width: 1280, height: 720 } });
		expect(r?.project.audio.activeMix?.entries).toEqual([{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }]);
		expect(get(exportMediaPrep).prep).toBeNull();
		expect(mockCalls().some((c) => c.cmd === 'cleanup_cloud_media_download')).toBe(false);
		await r?.cleanup?.();
		expect(mockCalls().filter((c) => c.cmd === 'cleanup_cloud_media_download').map((c) => c.args)).toEqual([{ projectId: 'p1' }]);
	});

	it('gives nothing for a cancelled download (cleaned up), and reports a failed one', async () => {
		commands = downloads(null, () => {
			cancelExportMediaPrep();
			expect(get(exportMediaPrep).prep).toEqual({ percent: null, cancelling: true });
		});
		let pending = prepareExportMedia(project());
		await answer('cloud');
		expect(await pending).toBeNull();
		expect(mockCalls().map((c) => c.cmd)).toEqual(expect.arrayContaining(['cancel_cloud_media_download', 'cleanup_cloud_media_download']));

		const errors: string[] = [];
		commands = (cmd) => {
			if (cmd === 'download_cloud_media') throw new Error('réseau coupé');
			return null;
		};
		pending = prepareExportMedia(project(), { onError: (m) => errors.push(m) });
		await answer('cloud');
		expect(await pending).toBeNull();
		expect(errors).toEqual(['réseau coupé']);
	});

	it('refuses the online version for a custom voice-over whose stems are not here', async () => {
		const d = project();
		d.audio.activeMix = {
			entries: [
				{ source: { kind: 'stem', stemId: 's2' }, gain: 1 },
				{ source: { kind: 'stem', stemId: 's1' }, gain: 1, roleMask: { mutedRoleIds: [] } }
			]
		} as never;
		const errors: string[] = [];
		const pending = prepareExportMedia(d, { onError: (m) => errors.push(m) });
		await answer('cloud');
		expect(await pending).toBeNull();
		expect(errors).toEqual([CUSTOM_VO_NEEDS_STEMS]);
		expect(mockCalls().some((c) => c.cmd === 'download_cloud_media')).toBe(false);
	});

	it('remembers a located original, keeps the document when its probe fails, and drops stems missing here', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const remembered: [string, string, string | null][] = [];
		const picked: string[] = [];
		testing.setDeps({ pickVideo: async () => '/films/found.mkv', rememberOriginal: (id, p, src) => void remembered.push([id, p, src]) });
		const d = project();
		d.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 's1' }, gain: 1 }] };
		const pending = prepareExportMedia(d, { onOriginalPicked: (p) => picked.push(p) });
		await answer('original');
		const r = await pending;
		expect([remembered, picked]).toEqual([[['p1', '/films/found.mkv', '/owner/film.mp4']], ['/films/found.mkv']]);
		expect(r?.project.video.source).toMatchObject({ path: '/films/found.mkv', dimensions: { width: 1920, height: 1080 } });
		expect(r?.project.audio.activeMix?.entries).toEqual([]);
		expect(notices).toEqual(['Fichier original mémorisé pour ce projet', 'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo sera utilisée.']);
		expect(warn).toHaveBeenCalledWith('[export] sonde du fichier localisé impossible, données du document conservées:', expect.any(Error));
	});

	it('answers nothing while another preparation runs, or when the user cancels', async () => {
		const first = prepareExportMedia(project());
		await vi.waitFor(() => expect(get(exportMediaPrep).dialog).not.toBeNull());
		expect(await prepareExportMedia(project())).toBeNull();
		expect(notices).toEqual(['Préparation du média déjà en cours']);
		answerExportSource(null);
		expect(await first).toBeNull();
		expect(get(exportMediaPrep).busy).toBe(false);
	});

	it('offers the online choice with the status it read', async () => {
		mediaStatus = { status: 'preparing' };
		const pending = prepareExportMedia(project());
		await vi.waitFor(() => expect(get(exportMediaPrep).dialog?.online.status).toBe('preparing'));
		answerExportSource('cloud');
		expect(await pending).toBeNull();
		expect(mockCalls().some((c) => c.cmd === 'download_cloud_media')).toBe(false);
	});
});

describe('download percent', () => {
	it.each([
		[15, 60, 25],
		[59.9, 60, 100],
		[70, 60, 100],
		[5, 0, null]
	])('%f of %f s reads %s', (done, total, percent) => {
		expect(downloadPercent(done, total)).toBe(percent);
	});
});
