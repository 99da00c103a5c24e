import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepScrollPosition } from './keepScrollPosition';

afterEach(() => vi.unstubAllGlobals());

describe('keepScrollPosition', () => {
	it('puts the scroll position back when a hidden list is shown again', () => {
		const observers: Array<() => void> = [];
		class FakeObserver {
			constructor(cb: () => void) {
				observers.push(cb);
			}
			observe() {}
			disconnect() {}
		}
		vi.stubGlobal('ResizeObserver', FakeObserver);
		vi.stubGlobal('IntersectionObserver', FakeObserver);
		const el = document.createElement('div');
		let size = 300;
		Object.defineProperty(el, 'clientHeight', { get: () => size });
		Object.defineProperty(el, 'clientWidth', { get: () => size });
		const stop = keepScrollPosition(el);
		el.scrollTop = 840;
		el.dispatchEvent(new Event('scroll'));
		// Hidden: the browser drops the position to 0 and fires a scroll.
		size = 0;
		observers.forEach((f) => f());
		el.scrollTop = 0;
		el.dispatchEvent(new Event('scroll'));
		size = 300;
		observers.forEach((f) => f());
		expect(el.scrollTop).toBe(840);
		stop();
	});
});
