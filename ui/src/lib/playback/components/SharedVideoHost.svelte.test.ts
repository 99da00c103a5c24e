import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import { clearMocks, mockIPC } from '../../testing/ipc-mock';
import { open } from '../../state/testing';
import { editVideoSlot, pendingRestore, sharedVideoSourcePath, sharedVideoSrc } from '../sharedVideoStores';
import SharedVideoHost from './SharedVideoHost.svelte';

let app: ReturnType<typeof mount> | null = null;
let element: HTMLVideoElement;
let loads = 0;

// The element as WebKit leaves it when its pipeline wedges: unpaused, its time standing still.
function stuckAt(v: HTMLVideoElement, time: () => number, paused = () => false): void {
	Object.defineProperty(v, 'paused', { configurable: true, get: paused });
	Object.defineProperty(v, 'currentTime', { configurable: true, get: time, set: () => {} });
	v.load = () => void loads++;
}

beforeEach(() => {
	vi.useFakeTimers();
	loads = 0;
	mockIPC((cmd) => (cmd === 'get_media_server_url' ? 'http://127.0.0.1:1/s' : null));
	const doc = makeDoc();
	open(doc);
	sharedVideoSourcePath.set('/v/a.mp4');
	sharedVideoSrc.set('http://127.0.0.1:1/s/v/a.mp4');
	app = mount(SharedVideoHost, { target: document.body });
	flushSync();
	element = document.querySelector('[data-testid="shared-video"]') as HTMLVideoElement;
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	sharedVideoSrc.set('');
	sharedVideoSourcePath.set('');
	pendingRestore.set(null);
	editVideoSlot.set(null);
	clearMocks();
	vi.useRealTimers();
});

describe('a video that says it plays and stands still', () => {
	test('is loaded again at its time, to play on, once per 30 s at most', () => {
		stuckAt(element, () => 0.15);
		vi.advanceTimersByTime(7000);
		expect(loads).toBe(0);
		vi.advanceTimersByTime(2000);
		expect(loads).toBe(1);
		expect(get(pendingRestore)).toMatchObject({ time: 0.15, playing: true, sourcePath: '/v/a.mp4' });
		vi.advanceTimersByTime(20000);
		expect(loads).toBe(1);
		vi.advanceTimersByTime(12000);
		expect(loads).toBe(2);
	});

	test('is left alone while it moves or is paused', () => {
		let t = 0;
		stuckAt(element, () => (t += 0.5));
		vi.advanceTimersByTime(20000);
		stuckAt(element, () => 2, () => true);
		vi.advanceTimersByTime(20000);
		expect(loads).toBe(0);
	});
});

describe('the element moved into a picture place', () => {
	test('paused on a frame, it seeks a hair away and back, so WebKit paints that frame there', () => {
		const seeks: number[] = [];
		let time = 3.2;
		Object.defineProperty(element, 'readyState', { configurable: true, get: () => 4 });
		Object.defineProperty(element, 'currentTime', {
			configurable: true,
			get: () => time,
			set: (t: number) => {
				time = t;
				seeks.push(t);
			}
		});
		const place = document.createElement('div');
		document.body.appendChild(place);
		editVideoSlot.set(place);
		flushSync();
		expect(element.parentElement).toBe(place);
		element.dispatchEvent(new Event('seeked'));
		expect(seeks.map((t) => t.toFixed(4))).toEqual(['3.2010', '3.2000']);
		// Already there: no move, no seek.
		editVideoSlot.set(place);
		flushSync();
		expect(seeks).toHaveLength(2);
	});
});
