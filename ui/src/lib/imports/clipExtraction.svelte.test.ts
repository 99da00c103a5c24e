// The extract section of the video import dialog, as the user meets it.
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks, emitMockEvent, mockCalls, mockIPC, type MockHandler } from '../testing/ipc-mock';
import { connectVideoImportSections } from '../app/videoImportWiring';
import VideoImportDialog from './VideoImportDialog.svelte';
import { testing as servicesTesting } from './services';

// The section is the dialog's lazily loaded slot: its first load is transformed on the spot,
// which a loaded machine stretches past the default time-outs; it is loaded before the cases.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
beforeAll(async () => {
	await import('./ClipExtractSection.svelte');
});

let mounted: ReturnType<typeof mount> | null = null;
let clipAnswer: () => Promise<unknown>;

/** A probe of the source; `directPlayable` gives the dialog a preview address. */
function probe(over: { durationSec?: number; directPlayable?: boolean; hdr?: boolean } = {}) {
	return async () =>
		({
			answer: {
				kind: over.directPlayable ? 'native' : 'proxy',
				directPlayable: over.directPlayable ?? false,
				defaultAudioPlayable: true,
				videoInfo: { durationSec: over.durationSec ?? 60, width: 640, height: 360, fps: 25, videoCodec: 'h264', hdr: over.hdr ?? false }
			}
		}) as never;
}

const answers: MockHandler = (cmd) => {
	if (cmd === 'run_video_clip_extract') return clipAnswer();
	if (cmd === 'video_preview_frame') return 'data:image/jpeg;base64,';
	return null;
};

beforeEach(() => {
	connectVideoImportSections();
	clipAnswer = async () => '/data/media/clips/p1/extrait-1.mp4';
	servicesTesting.use({ resolveVideo: probe(), mediaServerUrl: async () => 'http://127.0.0.1:4100' });
	mockIPC(answers);
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	clearMocks();
	servicesTesting.reset();
	document.body.innerHTML = '';
	vi.restoreAllMocks();
});

async function openDialog(props: Record<string, unknown> = {}) {
	const state = $state({ open: true, projectId: 'p1', confirmed: [] as unknown[] });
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
			get projectId() {
				return state.projectId;
			},
			onConfirm: (c: unknown) => state.confirmed.push(c),
			onCancel: () => {},
			...props
		}
	});
	await vi.waitFor(() => expect(document.querySelector('[data-testid="clip-use-extract"]')).not.toBeNull(), { timeout: 20_000 });
	return state;
}

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const importButton = () => button('Importer');
const calls = (cmd: string) => mockCalls().filter((c) => c.cmd === cmd);
const unlistened = () => calls('plugin:event|unlisten').map((c) => c.args.event);
const extracting = () => document.querySelector('[data-testid="clip-extracting"]') !== null;

/** Types a timecode into one of the picker's fields and leaves it, as a person does. */
function typeField(field: 'start' | 'end', text: string) {
	const f = document.querySelector(`[data-testid="range-field-${field}"]`) as HTMLInputElement;
	f.value = text;
	f.dispatchEvent(new Event('input', { bubbles: true }));
	f.dispatchEvent(new Event('blur'));
	flushSync();
}

function setRange(start: string, end: string) {
	typeField('end', end);
	typeField('start', start);
}

function chooseExtract() {
	(document.querySelector('[data-testid="clip-use-extract"]') as HTMLInputElement).click();
	flushSync();
}

describe('the extract section', () => {
	it.each([
		['a file shorter than a second', true, 0.9, null],
		['10 to 20 s of a minute', false, 60, ['00:00:10:00', '00:00:20:00']]
	] as const)('"Importer" for %s is disabled: %s', async (_label, disabled, durationSec, range) => {
		servicesTesting.use({ resolveVideo: probe({ durationSec }) });
		await openDialog();
		chooseExtract();
		if (range) setRange(range[0], range[1]);
		expect(importButton().disabled).toBe(disabled);
	});

	it('keeps the range at least a second long', async () => {
		await openDialog();
		chooseExtract();
		setRange('00:00:10:00', '00:00:10:12');
		expect(document.querySelector('[data-testid="range-length"]')?.textContent).toBe('00:00:01:00');
		expect(importButton().disabled).toBe(false);
	});

	it('previews a file that has no address with 640-px still frames of the source', async () => {
		servicesTesting.use({ resolveVideo: probe({ hdr: true }) });
		await openDialog();
		chooseExtract();
		await vi.waitFor(() => expect(calls('video_preview_frame')).toHaveLength(1));
		expect(calls('video_preview_frame')[0].args).toEqual({ args: { srcPath: '/media/film.mp4', timeSec: 0, width: 640 }, sourceIsHdr: true });
		expect(document.querySelector('video.preview')).toBeNull();
	});

	it('plays a directly playable file from the media server, without still frames', async () => {
		servicesTesting.use({ resolveVideo: probe({ directPlayable: true }) });
		await openDialog();
		chooseExtract();
		await tick();
		const video = document.querySelector('[data-testid="range-preview-video"]') as HTMLVideoElement;
		expect(video.src).toBe('http://127.0.0.1:4100/media/film.mp4');
		await new Promise((r) => setTimeout(r, 200));
		expect(calls('video_preview_frame')).toEqual([]);
	});

	it('hands over the extract with its source and range', async () => {
		const state = await openDialog();
		chooseExtract();
		setRange('00:00:10:00', '00:00:20:00');
		importButton().click();
		await vi.waitFor(() => expect(state.confirmed).toHaveLength(1));
		expect(state.confirmed[0]).toMatchObject({ path: '/data/media/clips/p1/extrait-1.mp4', clip: { originalPath: '/media/film.mp4', startSec: 10, endSec: 20 } });
		const args = calls('run_video_clip_extract')[0].args.args;
		expect(args).toMatchObject({ projectId: 'p1', srcPath: '/media/film.mp4', startSec: 10, endSec: 20, sourceIsHdr: false });
		expect(args.destFilename).toMatch(/^extrait-[0-9a-f-]{36}\.mp4$/);
	});
});

describe('an extract being made', () => {
	/** Starts an extract of 10 to 20 s whose answer the test gives. */
	async function pendingExtract() {
		let finish!: (v: unknown) => void;
		clipAnswer = () => new Promise((r) => (finish = r));
		const state = await openDialog();
		chooseExtract();
		setRange('00:00:10:00', '00:00:20:00');
		importButton().click();
		await vi.waitFor(() => expect(calls('run_video_clip_extract')).toHaveLength(1));
		return { state, finish: (v: unknown) => finish(v) };
	}
	const settle = () => new Promise((r) => setTimeout(r, 0));

	it('shows its progress and remaining time', async () => {
		await pendingExtract();
		emitMockEvent('video-clip-progress', { processedSec: 2.5, totalSec: 10 });
		flushSync();
		expect(document.querySelector('[data-testid="clip-extracting"]')?.textContent).toContain('25 %');
	});

	it('"Annuler" sends the cancel and keeps the dialog; a clip the command still answers is deleted', async () => {
		const { state, finish } = await pendingExtract();
		button('Annuler').click();
		expect(calls('cancel_video_clip_extract')).toHaveLength(1);
		expect(state.open).toBe(true);
		finish('/data/media/clips/p1/extrait-1.mp4');
		await vi.waitFor(() => expect(extracting()).toBe(false));
		expect(state.confirmed).toEqual([]);
		expect(state.open).toBe(true);
		expect(calls('delete_project_clip_file').map((c) => c.args)).toEqual([{ projectId: 'p1', filename: 'extrait-1.mp4' }]);
	});

	it('"Annuler" before the extract command went out ends the run without sending it', async () => {
		let registered!: () => void;
		mockIPC(
			(cmd, args) => {
				if (cmd === 'plugin:event|listen' && args.event === 'video-clip-progress') return new Promise((r) => (registered = () => r(7)));
				if (cmd.startsWith('plugin:event|')) return 1;
				return answers(cmd, args);
			},
			{ mockEvents: false }
		);
		const state = await openDialog();
		chooseExtract();
		importButton().click();
		await vi.waitFor(() => expect(extracting()).toBe(true));
		button('Annuler').click();
		registered();
		await vi.waitFor(() => expect(extracting()).toBe(false));
		expect(calls('run_video_clip_extract')).toEqual([]);
		expect(calls('cancel_video_clip_extract')).toEqual([]);
		expect(state.open).toBe(true);
	});

	it.each([
		['the dialog closes', (s: { open: boolean }) => (s.open = false)],
		['the dialog is shown for another project', (s: { projectId: string }) => (s.projectId = 'p2')]
	])('when %s it is cancelled, stops listening at once, and its late clip is deleted, not handed over', async (_l, end) => {
		const { state, finish } = await pendingExtract();
		end(state);
		flushSync();
		expect(calls('cancel_video_clip_extract')).toHaveLength(1);
		expect(unlistened()).toContain('video-clip-progress');
		finish('/data/media/clips/p1/extrait-late.mp4');
		await settle();
		expect(state.confirmed).toEqual([]);
		expect(calls('delete_project_clip_file').map((c) => c.args)).toEqual([{ projectId: 'p1', filename: 'extrait-late.mp4' }]);
	});

	it('when the dialog goes away it is cancelled and stops listening at once', async () => {
		const { state, finish } = await pendingExtract();
		unmount(mounted!);
		mounted = null;
		expect(calls('cancel_video_clip_extract')).toHaveLength(1);
		expect(unlistened()).toContain('video-clip-progress');
		finish('/data/media/clips/p1/extrait-late.mp4');
		await settle();
		expect(state.confirmed).toEqual([]);
	});
});
