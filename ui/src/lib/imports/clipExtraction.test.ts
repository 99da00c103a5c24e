// The extract section of the video import dialog, as the user meets it.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks, mockCalls, mockIPC } from '../testing/ipc-mock';
import VideoImportDialog from './VideoImportDialog.svelte';
import { setImportServices, testing as servicesTesting } from './services';

let mounted: ReturnType<typeof mount> | null = null;
let clipAnswer: () => Promise<unknown>;

beforeEach(() => {
	clipAnswer = async () => '/data/media/clips/p1/extrait-1.mp4';
	setImportServices({
		resolveVideo: async () =>
			({ answer: { kind: 'proxy', directPlayable: false, defaultAudioPlayable: true, videoInfo: { durationSec: 60, width: 640, height: 360, fps: 25, videoCodec: 'h264', hdr: false } } }) as never
	});
	mockIPC((cmd) => {
		if (cmd === 'run_video_clip_extract') return clipAnswer();
		if (cmd === 'video_preview_frame') return 'data:image/jpeg;base64,';
		return null;
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	clearMocks();
	servicesTesting.reset();
	document.body.innerHTML = '';
});

async function openDialog(props: Record<string, unknown> = {}) {
	const state = { open: true, confirmed: [] as unknown[] };
	mounted = mount(VideoImportDialog, {
		target: document.body,
		props: {
			get open() {
				return state.open;
			},
			set open(v: boolean) {
				state.open = v;
			},
			sourcePath: '/media/film.mp4',
			projectId: 'p1',
			onConfirm: (c: unknown) => state.confirmed.push(c),
			onCancel: () => {},
			...props
		}
	});
	await vi.waitFor(() => expect(document.querySelector('[data-testid="clip-use-extract"]')).not.toBeNull());
	return state;
}

const importButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Importer') as HTMLButtonElement;
const cancelButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Annuler') as HTMLButtonElement;

function setRange(start: number, end: number) {
	const s = document.querySelector('[data-testid="clip-start"]') as HTMLInputElement;
	const e = document.querySelector('[data-testid="clip-end"]') as HTMLInputElement;
	s.value = String(start);
	s.dispatchEvent(new Event('change', { bubbles: true }));
	e.value = String(end);
	e.dispatchEvent(new Event('change', { bubbles: true }));
	flushSync();
}

function chooseExtract() {
	(document.querySelector('[data-testid="clip-use-extract"]') as HTMLInputElement).click();
	flushSync();
}

describe('video import extract', () => {
	it('disables "Importer" for a range shorter than a second', async () => {
		await openDialog();
		chooseExtract();
		setRange(10, 10.9);
		expect(importButton().disabled).toBe(true);
		setRange(10, 20);
		expect(importButton().disabled).toBe(false);
	});

	it('hands over the extract with its source and range', async () => {
		const state = await openDialog();
		chooseExtract();
		setRange(10, 20);
		importButton().click();
		await vi.waitFor(() => expect(state.confirmed).toHaveLength(1));
		expect(state.confirmed[0]).toMatchObject({ path: '/data/media/clips/p1/extrait-1.mp4', clip: { originalPath: '/media/film.mp4', startSec: 10, endSec: 20 } });
		const args = mockCalls().find((c) => c.cmd === 'run_video_clip_extract')!.args.args;
		expect(args).toMatchObject({ projectId: 'p1', srcPath: '/media/film.mp4', startSec: 10, endSec: 20, sourceIsHdr: false });
		expect(args.destFilename).toMatch(/^extrait-[0-9a-f-]{36}\.mp4$/);
	});

	/** Starts an extract of 10 to 20 s whose answer the test gives. */
	async function pendingExtract() {
		let finish!: (v: unknown) => void;
		clipAnswer = () => new Promise((r) => (finish = r));
		const state = await openDialog();
		chooseExtract();
		setRange(10, 20);
		importButton().click();
		await vi.waitFor(() => expect(document.querySelector('[data-testid="clip-extracting"]')).not.toBeNull());
		return { state, finish: (v: unknown) => finish(v) };
	}

	it('"Annuler" while extracting sends the cancel and keeps the dialog', async () => {
		const { state, finish } = await pendingExtract();
		cancelButton().click();
		await vi.waitFor(() => expect(mockCalls().some((c) => c.cmd === 'cancel_video_clip_extract')).toBe(true));
		expect(state.open).toBe(true);
		finish(Promise.reject('cancelled'));
	});

	it('does not hand over a clip answered after the dialog closed', async () => {
		const { state, finish } = await pendingExtract();
		state.open = false;
		unmount(mounted!);
		mounted = null;
		expect(mockCalls().some((c) => c.cmd === 'cancel_video_clip_extract')).toBe(true);
		finish('/data/media/clips/p1/extrait-late.mp4');
		await new Promise((r) => setTimeout(r, 0));
		expect(state.confirmed).toEqual([]);
	});
});
