import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { writable } from 'svelte/store';
import TimelineScrollbar from './TimelineScrollbar.svelte';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	timelinePortsTesting.reset();
});

function render(props: Record<string, unknown> = {}) {
	const scrolls: number[] = [];
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(TimelineScrollbar, {
		target: host,
		props: {
			offset: -136,
			contentWidth: 20_000,
			viewportWidth: 848,
			min: -136,
			max: 20_000 - 136,
			totalDuration: 100,
			playheadTime: 0,
			blocks: [],
			bgColor: '#0d0e14',
			bgIsLight: false,
			isPlaying: false,
			onScroll: (o: number) => scrolls.push(o),
			...props
		}
	});
	flushSync();
	return { host, scrolls };
}

describe('timeline scrollbar', () => {
	it('a still press on the thumb leaves a locked band where it is', () => {
		const { host, scrolls } = render({ offset: 5000 });
		const thumb = host.querySelector('.tl-thumb') as HTMLElement;
		thumb.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 30 }));
		thumb.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 30 }));
		expect(scrolls).toEqual([5000]);
	});

	it('marks the pilots of the collaborators’ playback only', () => {
		setTimelinePorts({
			presence: {
				snapshot: () => ({
					localUserId: 'me',
					times: new Map([
						['a', 50],
						['b', 25]
					]),
					follows: new Map([['b', 'me']]),
					connected: new Set(['a', 'b'])
				}),
				colorOf: (id) => (id === 'a' ? '#ff0000' : '#00ff00')
			}
		});
		const { host } = render();
		const marks = [...host.querySelectorAll('.tl-peer-mark')] as HTMLElement[];
		expect(marks.map((m) => m.style.left)).toEqual(['400px']);
	});

	it('subscribes once to a presence store that calls back at once, and redraws the marks on its changes', () => {
		const changes = writable(0);
		let subscriptions = 0;
		let times = new Map([['a', 50]]);
		setTimelinePorts({
			presence: {
				snapshot: () => ({ localUserId: 'me', times, follows: new Map(), connected: new Set(['a']) }),
				subscribe: (fn) => {
					subscriptions++;
					return changes.subscribe(() => fn());
				}
			}
		});
		const { host } = render();
		const left = () => ([...host.querySelectorAll('.tl-peer-mark')] as HTMLElement[]).map((m) => m.style.left);
		expect(subscriptions).toBe(1);
		expect(left()).toEqual(['400px']);
		times = new Map([['a', 25]]);
		changes.set(1);
		flushSync();
		expect(left()).toEqual(['200px']);
		expect(subscriptions).toBe(1);
	});
});
