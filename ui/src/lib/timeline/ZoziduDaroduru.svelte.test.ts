import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, trackAt } from '$lib/document/fixtures/builders';
import { appPreferences, defaultPreferences } from '$lib/state/preferences';
import { inlineEditTrigger, playheadTime, selectPhrase } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import { createRecordingContext } from '../band/testing/recordingContext';
import type { FrameClock } from '../band/layers';
import { WaveformCanvasManager, type WaveformSource } from '../band/waveform';
import { loadSidebarWidth } from '../band/sidebarWidth';
import ZoziduDaroduru from './ZoziduDaroduru.svelte';
import ContextProbe from './testing/ContextProbe.svelte';
import SharedBands from './testing/SharedBands.svelte';
import { manualFrames } from './testing/frames';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';
import { sharedVideoElement } from '../playback/sharedVideoStores';

let app: Record<string, unknown> | null = null;
let host: HTMLDivElement;

beforeEach(() => {
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => createRecordingContext().ctx as never);
	Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
	Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 540 });
	appPreferences.set(defaultPreferences());
	open(
		makeDoc({
			totalDuration: 600,
			tracks: Array.from({ length: 8 }, (_, i) => trackAt(i)),
			phrases: [phrase({ id: 'a', text: 'Bonjour', startTime: 10, endTime: 12 })]
		})
	);
});

afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.restoreAllMocks();
	timelinePortsTesting.reset();
	sharedVideoElement.set(null);
	delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
	delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

function render(props: Record<string, unknown> = {}) {
	const f = manualFrames();
	host = document.createElement('div');
	document.body.appendChild(host);
	const out = { totalContentHeight: 0, paneSizingInfo: { laneCount: 0, chromeContentHeight: 0, autoFitActive: false } };
	app = mount(ZoziduDaroduru, {
		target: host,
		props: {
			frames: f.frames,
			get totalContentHeight() {
				return out.totalContentHeight;
			},
			set totalContentHeight(v: number) {
				out.totalContentHeight = v;
			},
			get paneSizingInfo() {
				return out.paneSizingInfo;
			},
			set paneSizingInfo(v) {
				out.paneSizingInfo = v;
			},
			...props
		}
	});
	flushSync();
	const root = host.querySelector('.canvas-timeline-root') as HTMLElement;
	const thumbLeft = () => (host.querySelector('.tl-thumb') as HTMLElement).style.left;
	return { f, root, out, thumbLeft };
}

// happy-dom leaves the modifier keys of a WheelEvent unset.
function wheel(o: WheelEventInit): WheelEvent {
	const e = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...o });
	for (const k of ['ctrlKey', 'metaKey', 'shiftKey', 'altKey'] as const) Object.defineProperty(e, k, { value: !!o[k] });
	if (o.clientX !== undefined) Object.defineProperty(e, 'clientX', { value: o.clientX });
	return e;
}

describe('the band root', () => {
	it('fits 8 lanes to the pane and reports its sizing', () => {
		const { out } = render();
		// 540 px high, 40 reserved for the minimap: (500 − 24) / 8 lanes / 56 ≈ 1.06.
		expect(out.paneSizingInfo).toEqual({ laneCount: 8, chromeContentHeight: 24 + 40, autoFitActive: true });
		expect(out.totalContentHeight).toBe(24 + 40 + 8 * 56);
	});

	it('scrolls with the wheel while paused, not while playing', () => {
		const video = document.createElement('video');
		let paused = true;
		Object.defineProperty(video, 'paused', { get: () => paused });
		sharedVideoElement.set(video);
		const { root, thumbLeft } = render();
		root.dispatchEvent(wheel({ deltaY: 400 }));
		flushSync();
		const scrolled = thumbLeft();
		expect(scrolled).not.toBe('0px');

		paused = false;
		video.dispatchEvent(new Event('play'));
		flushSync();
		const atPlay = thumbLeft();
		root.dispatchEvent(wheel({ deltaY: 400 }));
		flushSync();
		expect(thumbLeft()).toBe(atPlay);
	});

	describe('follows the shared element published after the band mounted', () => {
		// A video whose clock the test moves, published like the lazily mounted host does.
		function fakeVideo(at: number, playing: boolean) {
			const v = document.createElement('video');
			const state = { time: at, paused: !playing };
			Object.defineProperty(v, 'paused', { get: () => state.paused });
			Object.defineProperty(v, 'currentTime', { get: () => state.time, set: (t: number) => (state.time = t) });
			return { v, state };
		}
		function publishingPort() {
			return (el: HTMLVideoElement | null) => sharedVideoElement.set(el);
		}

		it.each([
			{ name: 'already playing when it comes', playingAtPublish: true },
			{ name: 'paused when it comes, played afterwards', playingAtPublish: false }
		])('$name', ({ playingAtPublish }) => {
			const publish = publishingPort();
			const { f } = render();
			playheadTime.set(0);
			const { v, state } = fakeVideo(5, playingAtPublish);
			publish(v);
			flushSync();
			if (!playingAtPublish) {
				state.paused = false;
				v.dispatchEvent(new Event('play'));
			}
			for (const t of [5.5, 6, 6.5]) {
				state.time = t;
				f.run(6);
			}
			expect(get(playheadTime)).toBe(6.5);
		});

		it('leaves the element that was replaced', () => {
			const publish = publishingPort();
			const { f } = render();
			const first = fakeVideo(3, true);
			publish(first.v);
			flushSync();
			const second = fakeVideo(20, false);
			publish(second.v);
			flushSync();
			first.state.time = 4;
			first.v.dispatchEvent(new Event('play'));
			f.run(6);
			expect(get(playheadTime)).not.toBe(4);

			second.state.paused = false;
			second.v.dispatchEvent(new Event('play'));
			second.state.time = 21;
			f.run(6);
			expect(get(playheadTime)).toBe(21);
		});
	});

	it('scrolling leaves the minimap as it is painted', () => {
		const minimapPaints = () =>
			vi.mocked(HTMLCanvasElement.prototype.getContext).mock.contexts.filter((c) => (c as HTMLCanvasElement).classList.contains('tl-minimap')).length;
		const { root, thumbLeft } = render();
		const painted = minimapPaints();
		expect(painted).toBeGreaterThan(0);
		for (let i = 0; i < 5; i++) root.dispatchEvent(wheel({ deltaY: 300 }));
		flushSync();
		expect(thumbLeft()).not.toBe('0px');
		expect(minimapPaints()).toBe(painted);
	});

	it('coalesces Ctrl wheel zoom into one change per frame', () => {
		const { root, f } = render();
		root.dispatchEvent(wheel({ deltaY: -50, ctrlKey: true }));
		root.dispatchEvent(wheel({ deltaY: -50, ctrlKey: true }));
		expect(doc().timeline.zoom).toBe(1);
		f.run();
		expect(doc().timeline.zoom).toBeCloseTo(1.01 ** 40, 6);
	});

	it('a click on the empty band seeks there', () => {
		const { root } = render();
		const canvas = root.querySelectorAll('canvas.layer')[1] as HTMLCanvasElement;
		canvas.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 500, clientY: 200, button: 0 }));
		canvas.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 500, clientY: 200, button: 0 }));
		// The sidebar (128 px) is outside the viewport; the canvas starts at 0 in happy-dom.
		expect(get(playheadTime)).toBeCloseTo(2.5, 6);
	});

	it('toggles the render overlay with Ctrl+Shift+P', () => {
		render();
		const e = new KeyboardEvent('keydown', { key: 'P', ctrlKey: true, shiftKey: true, cancelable: true });
		window.dispatchEvent(e);
		flushSync();
		expect(e.defaultPrevented).toBe(true);
		const labels = [...host.querySelectorAll('.tl-perf-overlay dt')].map((d) => d.textContent);
		expect(labels).toEqual(['FPS', '1% low', 'Frame', 'Render', 'Répliques', 'Waveform', 'Loops', 'Bookmarks', 'Slow', 'Last']);
		expect(host.querySelector('.tl-perf-overlay dd:last-of-type')?.textContent).toBe('–');
	});

	it.each([
		['500', '320px'],
		['abc', '128px'],
		['96.4', '96px']
	])('reads a stored sidebar width %s as %s', (stored, width) => {
		// The width is read from storage once, at start: seed it, then start again.
		localStorage.setItem('velmaris.timeline.sidebarWidth', stored);
		loadSidebarWidth();
		render();
		expect((host.querySelector('.tl-sidebar') as HTMLElement).style.width).toBe(width);
		localStorage.removeItem('velmaris.timeline.sidebarWidth');
		loadSidebarWidth();
	});

	it('shows the compact lock badge on a 100-px block and the full one on a wider block', () => {
		open(
			makeDoc({
				totalDuration: 600,
				tracks: [trackAt(0)],
				phrases: [phrase({ id: 'a', startTime: 10, endTime: 12 }), phrase({ id: 'w', startTime: 20, endTime: 24 })]
			})
		);
		setTimelinePorts({ locks: { heldByOther: () => ({ userId: 'u2', displayName: 'Camille', color: '#22c55e' }) } });
		render({ overridePixelsPerSecond: 50 });
		const badge = (id: string) => host.querySelector(`[data-phrase-id="${id}"] .tl-lock-badge`) as HTMLElement;
		expect((host.querySelector('[data-phrase-id="a"]') as HTMLElement).style.width).toBe('100px');
		expect(badge('a').classList.contains('tl-lock-badge--compact')).toBe(true);
		expect(badge('a').querySelector('button')?.getAttribute('aria-label')).toBe('Reprendre la réplique éditée par Camille');
		expect(badge('w').classList.contains('tl-lock-badge--compact')).toBe(false);
		expect(badge('w').textContent).toContain('Camille');
	});

	it('loads the waveform the port finds for the open project and drops a late answer for the one before', async () => {
		const load = vi.spyOn(WaveformCanvasManager.prototype, 'load').mockImplementation(() => {});
		const answers = new Map<string, (s: WaveformSource | null) => void>();
		setTimelinePorts({ playback: { resolveWaveformLoadSource: ({ projectId }) => new Promise((done) => answers.set(projectId, done)) } });
		render();
		await vi.waitFor(() => expect(answers.has('project-1')).toBe(true));
		open(makeDoc({ id: 'p2', totalDuration: 600, tracks: [trackAt(0)] }));
		flushSync();
		await vi.waitFor(() => expect(answers.has('p2')).toBe(true));
		answers.get('project-1')!({ id: '/v/old.mp4', kind: 'mix', analyze: { sourcePath: '/v/old.mp4' } });
		answers.get('p2')!({ id: '/v/new.mp4', kind: 'mix', analyze: { sourcePath: '/v/new.mp4' } });
		await vi.waitFor(() => expect(load).toHaveBeenCalled());
		expect(load.mock.calls.map((c) => [c[0].id, c[1]])).toEqual([['/v/new.mp4', 'p2']]);
	});

	it('clears the waveform when the next project has no audio to draw', async () => {
		const load = vi.spyOn(WaveformCanvasManager.prototype, 'load').mockImplementation(() => {});
		const clear = vi.spyOn(WaveformCanvasManager.prototype, 'clear');
		setTimelinePorts({
			playback: {
				resolveWaveformLoadSource: async ({ projectId }) =>
					projectId === 'project-1' ? { id: '/v/a.mp4', kind: 'mix', analyze: { sourcePath: '/v/a.mp4' } } : null
			}
		});
		render();
		await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(1));
		clear.mockClear();
		open(makeDoc({ id: 'silent', totalDuration: 600, tracks: [trackAt(0)] }));
		flushSync();
		await vi.waitFor(() => expect(clear).toHaveBeenCalled());
		expect(load).toHaveBeenCalledTimes(1);
	});

	it('selects the phrase edited in place, by double click or by request', () => {
		open(
			makeDoc({
				totalDuration: 600,
				tracks: [trackAt(0)],
				phrases: [phrase({ id: 'a', text: 'Bonjour', startTime: 1, endTime: 2 }), phrase({ id: 'b', text: 'Salut', startTime: 3, endTime: 4 })],
				selectedPhraseId: 'a'
			} as never)
		);
		selectPhrase('a');
		render();
		const block = (id: string) => host.querySelector(`.tl-phrase-block[data-phrase-id="${id}"]`) as HTMLElement;
		block('b').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		flushSync();
		expect(doc().timeline.selectedPhraseId).toBe('b');
		inlineEditTrigger.set('a');
		flushSync();
		expect(doc().timeline.selectedPhraseId).toBe('a');
	});

	it('renders a block per visible phrase', () => {
		render();
		expect([...host.querySelectorAll('.tl-phrase-block')].map((b) => b.getAttribute('data-phrase-id'))).toEqual(['a']);
	});
});

describe('bands sharing a viewport', () => {
	function renderShared(initial = { scrollOffset: 1000, pixelsPerSecond: 200, sidebarWidth: 128 }) {
		// Both bands open on the playhead, away from the start so that zooming out is not clamped.
		playheadTime.set(30);
		const f = manualFrames();
		host = document.createElement('div');
		document.body.appendChild(host);
		const last: { scrollOffset: number; pps: number }[] = [];
		app = mount(SharedBands, { target: host, props: { frames: f.frames, initial, onReport: (band: number, v: { scrollOffset: number; pps: number }) => (last[band] = v) } });
		flushSync();
		const root = (band: number) => host.querySelector(`.shared-band-${band} .canvas-timeline-root`) as HTMLElement;
		const timeAt = (band: number, x: number) => (last[band].scrollOffset + x) / last[band].pps;
		return { f, root, last, timeAt };
	}

	it.each([
		['zooming in', -100, false],
		['zooming out', 150, false],
		['zooming in with the inverted wheel', 100, true]
	])('%s with Ctrl keeps the time under the pointer in both bands', (_n, deltaY, invert) => {
		appPreferences.update((p) => ({ ...p, invertWheelZoom: invert }));
		const { root, last, timeAt, f } = renderShared();
		expect(last[0].scrollOffset).toBeGreaterThan(1000);
		expect(last[1].scrollOffset).toBe(last[0].scrollOffset);
		const before = timeAt(0, 300);
		root(1).dispatchEvent(wheel({ deltaY, ctrlKey: true, clientX: 300 }));
		flushSync();
		const expected = 200 * Math.exp(-deltaY * 0.002 * (invert ? -1 : 1));
		for (const band of [0, 1]) {
			expect(last[band].pps).toBeCloseTo(expected, 6);
			expect(timeAt(band, 300)).toBeCloseTo(before, 6);
		}
		// A shared zoom is applied at once and leaves the project's own zoom alone.
		f.run();
		expect(doc().timeline.zoom).toBe(1);
	});

	it.each([
		['a large zoom in stops at 4000 px/s', -5000, 4000],
		['a large zoom out stops at 10 px/s', 5000, 10]
	])('%s', (_n, deltaY, pps) => {
		const { root, last } = renderShared();
		root(0).dispatchEvent(wheel({ deltaY, ctrlKey: true, clientX: 300 }));
		flushSync();
		expect([last[0].pps, last[1].pps]).toEqual([pps, pps]);
	});

	it('a plain wheel scroll of one band moves the other', () => {
		const { root, last } = renderShared();
		const start = last[0].scrollOffset;
		root(0).dispatchEvent(wheel({ deltaY: 250 }));
		flushSync();
		expect(last.map((v) => v.scrollOffset)).toEqual([start + 250, start + 250]);
	});
});

describe('useTimelineContext', () => {
	it('fails outside the band', () => {
		host = document.createElement('div');
		expect(() => mount(ContextProbe, { target: host })).toThrow('useTimelineContext must be called inside ZoziduDaroduru');
	});
});
