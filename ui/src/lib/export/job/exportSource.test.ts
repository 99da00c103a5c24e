import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { cancelExportMediaDownload, CUSTOM_VO_NEEDS_STEMS, exportMediaDownload, exportSourceDialog, resolveExportSource, setExportSourcePorts, testing, type SourceChoice } from './exportSource';

function project(): ProjectDocument {
	const d = makeDoc();
	d.video.source = { path: '/cloud/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.audio.stems = [{ id: 's1', kind: 'voice', status: 'ready', filePath: null } as never, { id: 's2', kind: 'instrumental', status: 'ready', filePath: '/stems/me.wav' } as never];
	return d;
}
const notices: string[] = [];
const discarded: string[] = [];
beforeEach(() => {
	notices.length = 0;
	discarded.length = 0;
	setExportSourcePorts({
		isCloudProject: () => true,
		localOriginal: async () => null,
		onlineMediaStatus: async () => 'ready',
		notify: (m) => notices.push(m),
		discardDownload: async (p) => void discarded.push(p)
	});
});
afterEach(() => testing.reset());

/** Answers the source dialog once it opens. */
async function answer(choice: SourceChoice): Promise<void> {
	await vi.waitFor(() => expect(get(exportSourceDialog)).not.toBeNull());
	get(exportSourceDialog)!.answer(choice);
}

describe('export source', () => {
	it('passes a project that is not a cloud project, or whose original is here, without asking', async () => {
		setExportSourcePorts({ isCloudProject: () => false });
		const d = project();
		expect((await resolveExportSource(d, () => {}))?.project.video.source?.path).toBe('/cloud/film.mp4');
		setExportSourcePorts({ isCloudProject: () => true, localOriginal: async () => '/films/original.mov' });
		const r = await resolveExportSource(d, () => {});
		expect(r?.project.video.source?.path).toBe('/films/original.mov');
		expect(get(exportSourceDialog)).toBeNull();
	});

	it('downloads the online version with its progress and removes it after the export', async () => {
		setExportSourcePorts({
			downloadCloudMediaForExport: async (_p, o) => {
				o.onProgress(40);
				expect(get(exportMediaDownload)).toEqual({ percent: 40, cancelling: false });
				return { path: '/tmp/dl.mp4', size: 1234 };
			}
		});
		const pending = resolveExportSource(project(), () => {});
		await answer('online');
		const r = await pending;
		expect(r?.project.video.source).toMatchObject({ path: '/tmp/dl.mp4', fileSize: 1234 });
		expect(get(exportMediaDownload)).toBeNull();
		expect(discarded).toEqual([]);
		await r?.cleanup?.();
		expect(discarded).toEqual(['/tmp/dl.mp4']);
	});

	it('gives nothing for a cancelled download, and reports a failed one', async () => {
		setExportSourcePorts({
			downloadCloudMediaForExport: async () => {
				cancelExportMediaDownload();
				expect(get(exportMediaDownload)?.cancelling).toBe(true);
				return { path: '/tmp/dl.mp4', size: 1 };
			}
		});
		let pending = resolveExportSource(project(), () => {});
		await answer('online');
		expect(await pending).toBeNull();
		expect(discarded).toEqual(['/tmp/dl.mp4']);

		const errors: string[] = [];
		setExportSourcePorts({ downloadCloudMediaForExport: async () => Promise.reject(new Error('réseau coupé')) });
		pending = resolveExportSource(project(), () => {}, { onError: (m) => errors.push(m) });
		await answer('online');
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
		const download = vi.fn();
		const errors: string[] = [];
		setExportSourcePorts({ downloadCloudMediaForExport: download });
		const pending = resolveExportSource(d, () => {}, { onError: (m) => errors.push(m) });
		await answer('online');
		expect(await pending).toBeNull();
		expect(errors).toEqual([CUSTOM_VO_NEEDS_STEMS]);
		expect(download).not.toHaveBeenCalled();
	});

	it('remembers a located original, keeps the document when its probe fails, and drops stems missing here', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const remembered: string[] = [];
		const picked: string[] = [];
		setExportSourcePorts({ pickVideo: async () => '/films/found.mkv', rememberOriginal: async (_id, p) => void remembered.push(p) });
		const d = project();
		d.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 's1' }, gain: 1 }] };
		const pending = resolveExportSource(d, (p) => picked.push(p));
		await answer('original');
		const r = await pending;
		expect([remembered, picked]).toEqual([['/films/found.mkv'], ['/films/found.mkv']]);
		expect(r?.project.video.source).toMatchObject({ path: '/films/found.mkv', dimensions: { width: 1920, height: 1080 } });
		expect(r?.project.audio.activeMix?.entries).toEqual([]);
		expect(notices).toEqual(['Fichier original mémorisé pour ce projet', 'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo sera utilisée.']);
		expect(warn).toHaveBeenCalledWith('[export] sonde du fichier localisé impossible, données du document conservées:', expect.any(Error));
		warn.mockRestore();
	});

	it('answers nothing while another preparation runs, or when the user cancels', async () => {
		const first = resolveExportSource(project(), () => {});
		await vi.waitFor(() => expect(get(exportSourceDialog)).not.toBeNull());
		expect(await resolveExportSource(project(), () => {})).toBeNull();
		expect(notices).toEqual(['Préparation du média déjà en cours']);
		get(exportSourceDialog)!.answer(null);
		expect(await first).toBeNull();
	});
});
