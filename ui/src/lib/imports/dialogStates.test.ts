import { afterEach, describe, expect, it, vi } from 'vitest';
import { appPreferences } from '../state/preferences';
import { setPdfLibraryLoader } from './pdfReader';
import { PdfImportState } from './pdfImportState.svelte';
import { testing as importServicesTesting } from './services';
import { VIDEO_UNREADABLE, VideoImportState } from './videoImportState.svelte';
import type { PlaybackResolution } from '../playback/videoLoader';

afterEach(() => {
	importServicesTesting.reset();
	setPdfLibraryLoader(null);
	vi.restoreAllMocks();
});

const deferred = <T,>() => {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
	return { promise, resolve, reject };
};

describe('video import dialog state', () => {
	const info = { durationSec: 12, width: 1920, height: 1080, fps: 25, videoCodec: 'h264', hdr: false };
	const request = (sourcePath: string) => ({ sourcePath, hint: null, stems: [], videoOnly: false });
	const answer = (over: Partial<PlaybackResolution>): PlaybackResolution => ({
		kind: 'native',
		path: null,
		proxyState: null,
		sourceKey: 'k',
		videoInfo: info,
		directPlayable: true,
		defaultAudioPlayable: true,
		...over
	});
	const resolved = (sourcePath: string, over: Partial<PlaybackResolution> = {}) => ({ request: request(sourcePath), answer: answer(over) });

	it('previews a playable file through the media server and reads the saved proxy quality', async () => {
		appPreferences.update((p) => ({ ...p, proxyQuality: 'medium' }));
		const asked = vi.fn(async (path: string) => resolved(path, { defaultAudioPlayable: false }));
		importServicesTesting.use({ resolveVideo: asked, mediaServerUrl: async () => 'http://127.0.0.1:9/' });
		const view = new VideoImportState();
		await view.open('/films/Mon film.mp4', 'P1');
		expect(view.previewUrl).toBe('http://127.0.0.1:9/films/Mon%20film.mp4');
		expect([view.silentPreview, view.needsPreparation, view.proxyQuality, view.clipRange.endSec]).toEqual([true, false, 'medium', 12]);
		view.generateProxy = true;
		// The choice carries the one answer the file got, probe included, for the video owner.
		expect(view.choice()).toEqual({
			path: '/films/Mon film.mp4',
			clip: null,
			generateProxy: true,
			probe: info,
			resolution: resolved('/films/Mon film.mp4', { defaultAudioPlayable: false })
		});
		expect(asked).toHaveBeenCalledTimes(1);
		appPreferences.update((p) => ({ ...p, proxyQuality: 'high' }));
	});

	it('shows a refused probe and keeps "Importer" off; no source shows nothing', async () => {
		importServicesTesting.use({ resolveVideo: () => Promise.reject('ffprobe: fichier illisible') });
		const view = new VideoImportState();
		await view.open('/films/a.mp4', 'P1');
		expect([view.analysisError, view.analysing, view.choice()]).toEqual(['ffprobe: fichier illisible', false, null]);
		importServicesTesting.use({ resolveVideo: async (path) => resolved(path, { videoInfo: null }) });
		await view.open('/films/a.mp4', 'P1');
		expect([view.analysisError, view.choice()]).toEqual([VIDEO_UNREADABLE, null]);
		await view.open(null, 'P1');
		expect([view.analysisError, view.info, view.choice()]).toEqual([null, null, null]);
	});

	it('drops the answers of an earlier opening and stops its remux listeners', async () => {
		const first = deferred<ReturnType<typeof resolved>>();
		const answers = [first.promise, Promise.resolve(resolved('/b.avi', { kind: 'remux', directPlayable: false, videoInfo: { ...info, durationSec: 30 } }))];
		const unlisten = vi.fn();
		importServicesTesting.use({
			resolveVideo: () => answers.shift()!,
			mediaServerUrl: async () => 'http://127.0.0.1:9/',
			listen: async () => unlisten,
			startRemux: async () => ({ jobId: 'j', cached: false, proxyPath: null })
		});
		const view = new VideoImportState();
		const firstOpening = view.open('/a.avi', 'P1');
		await view.open('/b.avi', 'P1');
		expect([view.preparingPreview, view.needsPreparation, view.info?.durationSec]).toEqual([true, true, 30]);
		first.resolve(resolved('/a.avi', { kind: 'remux', directPlayable: false }));
		await firstOpening;
		expect(view.info?.durationSec).toBe(30);
		view.close();
		expect(unlisten).toHaveBeenCalledTimes(3);
	});
});

describe('PDF import dialog state', () => {
	it('refuses a file over 25 MiB before reading it, and shows an unreadable one', async () => {
		const readBytes = vi.fn(async () => new TextEncoder().encode('pas un PDF'));
		importServicesTesting.use({ pickFile: async () => '/fiches/grosse.pdf', fileSize: async () => 26_214_401, readBytes });
		const view = new PdfImportState();
		await view.choose(null, false);
		expect(view.error).toBe('Ce PDF dépasse 25 Mio. Exportez un extrait plus court.');
		expect(readBytes).not.toHaveBeenCalled();

		setPdfLibraryLoader(async () => ({
			OPS: {},
			getDocument: () => ({ promise: Promise.reject(Object.assign(new Error('x'), { name: 'InvalidPDFException' })), destroy: async () => {} })
		}));
		importServicesTesting.use({ fileSize: async () => 10 });
		await view.choose(null, false);
		expect([view.error, view.busy, view.draft]).toEqual(['Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.', false, null]);
	});

	it('aborts the running read on close and shows nothing of it', async () => {
		const open = deferred<never>();
		let destroyed = 0;
		setPdfLibraryLoader(async () => ({
			OPS: {},
			getDocument: () => ({
				promise: open.promise,
				destroy: async () => {
					destroyed++;
					open.reject(new Error('Worker was destroyed'));
				}
			})
		}));
		importServicesTesting.use({ pickFile: async () => '/f.pdf', fileSize: async () => 10, readBytes: async () => new Uint8Array([1]) });
		const view = new PdfImportState();
		const reading = view.choose(null, false);
		await vi.waitFor(() => expect(view.analysing).toBe(true));
		expect(view.close()).toBe(true);
		await reading;
		expect([view.error, view.analysing, view.draft]).toEqual([null, false, null]);
		expect(destroyed).toBeGreaterThan(0);
	});

	it('keeps the draft when the import fails and refuses closing while importing', async () => {
		const view = new PdfImportState();
		view.draft = { pageCount: 1, roles: [], rows: [], warnings: [] };
		const pending = deferred<void>();
		const run = view.runImport('P1', () => pending.promise);
		expect(view.close()).toBe(false);
		pending.reject(new Error('Ce projet est en lecture seule.'));
		expect(await run).toBe(false);
		expect([view.error, view.importing, view.draft !== null]).toEqual(['Ce projet est en lecture seule.', false, true]);
		expect(await view.runImport('P1', () => Promise.reject({}))).toBe(false);
		expect(view.error).toBe('L’import n’a pas pu être ajouté au projet. Vérifiez les lignes et réessayez.');
	});
});
