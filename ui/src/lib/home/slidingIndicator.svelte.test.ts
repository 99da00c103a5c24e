import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SlidingIndicator from './components/SlidingIndicator.svelte';

let app: ReturnType<typeof mount> | null = null;
let group: HTMLElement;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	group?.remove();
});

// Frames run in the order they were asked for: this one comes after the component's own.
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

// A group of three buttons whose pressed one is `pressed`; happy-dom lays nothing out, so each
// button reports its own offsets.
function makeGroup(pressed: string) {
	group = document.createElement('div');
	for (const [i, key] of ['all', 'a', 'b'].entries()) {
		const b = document.createElement('button');
		b.dataset.key = key;
		b.setAttribute('aria-pressed', String(key === pressed));
		Object.defineProperties(b, {
			offsetLeft: { get: () => i * 100 },
			offsetTop: { get: () => 4 },
			offsetWidth: { get: () => 80 + i * 10 },
			offsetHeight: { get: () => 24 }
		});
		group.appendChild(b);
	}
	document.body.appendChild(group);
}
function press(key: string) {
	for (const b of group.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.key === key));
}

describe('sliding indicator', () => {
	it.each([
		{ reduced: false, variant: 'underline' as const, firstY: 26, slide: '0.22s' },
		{ reduced: true, variant: 'underline' as const, firstY: 26, slide: '0s' },
		{ reduced: false, variant: 'fill' as const, firstY: 4, slide: '0.22s' }
	])('is placed without motion, then follows the pressed button ($variant, reduced $reduced)', async ({ reduced, variant, firstY, slide }) => {
		makeGroup('all');
		const props = $state({ group, active: 'all', reduced, variant, color: '#123456' });
		app = mount(SlidingIndicator, { target: group, props });
		flushSync();
		const el = () => group.querySelector<HTMLElement>('[data-testid="sliding-indicator"]')!;
		expect(el().style.transform).toBe(`translate(0px, ${firstY}px)`);
		expect(el().style.width).toBe('80px');
		expect(el().style.transitionDuration).toBe('0s');
		await frame();
		flushSync();
		press('b');
		props.active = 'b';
		flushSync();
		expect(el().style.transform).toBe(`translate(200px, ${firstY}px)`);
		expect(el().style.width).toBe('100px');
		expect(el().style.transitionDuration).toBe(slide);
	});
});
