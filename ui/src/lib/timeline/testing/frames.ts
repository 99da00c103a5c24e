// Animation frames that run only when a test says so.
import type { FrameClock } from '../../band/layers';

export function manualFrames() {
	const queue = new Map<number, (now: number) => void>();
	let next = 1;
	let now = 0;
	const frames: FrameClock = { request: (cb) => (queue.set(next, cb), next++), cancel: (id) => void queue.delete(id) };
	return {
		frames,
		run(n = 1) {
			for (let i = 0; i < n; i++) {
				now += 16;
				const cbs = [...queue.values()];
				queue.clear();
				cbs.forEach((cb) => cb(now));
			}
		}
	};
}

/** Element boxes from their inline left/top/width/height (happy-dom lays nothing out). */
export function boxesFromStyles(): () => void {
	const original = HTMLElement.prototype.getBoundingClientRect;
	HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
		let el: HTMLElement | null = this;
		while (el && !el.style.width) el = el.parentElement;
		const px = (v: string | undefined) => parseFloat(v ?? '') || 0;
		const left = px(el?.style.left);
		const top = px(el?.style.top);
		const width = px(el?.style.width);
		const height = px(el?.style.height);
		return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
	};
	return () => {
		HTMLElement.prototype.getBoundingClientRect = original;
	};
}
