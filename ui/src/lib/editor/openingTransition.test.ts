import { afterEach, describe, expect, it, vi } from 'vitest';
import { flyFromTransform, runOpeningTransition } from './openingTransition';

function rect(left: number, top: number, width: number, height: number): DOMRect {
	return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
}

function card(id: string, r: DOMRect): HTMLElement {
	const el = document.createElement('div');
	el.setAttribute('data-project-thumb', id);
	const inner = document.createElement('span');
	inner.setAttribute('data-project-opening', '');
	el.append(inner);
	el.getBoundingClientRect = () => r;
	document.body.append(el);
	return el;
}

type Doc = { startViewTransition?: unknown };

afterEach(() => {
	delete (document as unknown as Doc).startViewTransition;
	document.body.innerHTML = '';
	document.documentElement.removeAttribute('data-vm-project-opening');
	document.documentElement.style.removeProperty('--vm-vt-fly-from');
});

describe('the opening view transition', () => {
	it('carries the new element back onto the card, in root pixels', () => {
		expect(flyFromTransform(rect(100, 50, 200, 100), rect(10, 20, 800, 400), 1)).toBe('translate(90.00px, 30.00px) scale(0.2500)');
		expect(flyFromTransform(rect(100, 50, 200, 100), rect(10, 20, 800, 400), 1.25)).toBe('translate(72.00px, 24.00px) scale(0.2500)');
	});

	it.each([
		['no view transitions in the web view', false, false, true],
		['reduced motion', true, true, true],
		['the card off screen', true, false, false]
	])('navigates directly with %s', async (_case, supported, reduced, visible) => {
		const start = vi.fn();
		if (supported) (document as unknown as Doc).startViewTransition = start;
		card('p1', visible ? rect(10, 10, 100, 60) : rect(-500, -500, 100, 60));
		const navigate = vi.fn(async () => {});
		await runOpeningTransition('p1', navigate, reduced);
		expect(navigate).toHaveBeenCalledOnce();
		expect(start).not.toHaveBeenCalled();
	});

	it('names the card, moves the name onto the new picture pane, then cleans up', async () => {
		const thumb = card('p1', rect(100, 50, 200, 100));
		let finish!: () => void;
		const seen: Record<string, string> = {};
		(document as unknown as Doc).startViewTransition = (update: () => Promise<void>) => {
			seen.before = thumb.style.getPropertyValue('view-transition-name');
			seen.attr = String(document.documentElement.hasAttribute('data-vm-project-opening'));
			const done = update();
			return { updateCallbackDone: done, finished: new Promise<void>((r) => (finish = r)) };
		};
		const navigate = async () => {
			seen.during = thumb.style.getPropertyValue('view-transition-name');
			const pane = document.createElement('div');
			pane.setAttribute('data-project-media', '');
			pane.getBoundingClientRect = () => rect(0, 0, 800, 400);
			document.body.append(pane);
		};
		await runOpeningTransition('p1', navigate, false);
		const pane = document.querySelector<HTMLElement>('[data-project-media]')!;
		expect(seen).toEqual({ before: 'vm-project-media', attr: 'true', during: '' });
		expect(pane.style.getPropertyValue('view-transition-name')).toBe('vm-project-media');
		expect(document.documentElement.style.getPropertyValue('--vm-vt-fly-from')).toBe('translate(100.00px, 50.00px) scale(0.2500)');
		finish();
		await Promise.resolve();
		await Promise.resolve();
		expect(pane.style.getPropertyValue('view-transition-name')).toBe('');
		expect(document.documentElement.hasAttribute('data-vm-project-opening')).toBe(false);
		expect(document.documentElement.style.getPropertyValue('--vm-vt-fly-from')).toBe('');
	});
});
