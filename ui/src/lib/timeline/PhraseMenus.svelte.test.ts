import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc, phrase, seg, trackAt } from '$lib/document/fixtures/builders';
import { appPreferences, defaultPreferences } from '$lib/state/preferences';
import { doc, open } from '$lib/state/testing';
import { createRecordingContext } from '../band/testing/recordingContext';
import ZoziduDaroduru from './ZoziduDaroduru.svelte';
import { testing as timelinePortsTesting } from './ports';
import { boxesFromStyles, manualFrames } from './testing/frames';

let app: Record<string, unknown> | null = null;
let restoreBoxes: () => void;

beforeEach(() => {
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => createRecordingContext().ctx as never);
	Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
	Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 540 });
	vi.useFakeTimers({ toFake: ['performance'] });
	restoreBoxes = boxesFromStyles();
	appPreferences.set(defaultPreferences());
	open(
		makeDoc({
			totalDuration: 100,
			tracks: [trackAt(0)],
			phrases: [phrase({ id: 'a', startTime: 10, endTime: 14, segments: [seg('Bon', 10, 11.5), seg('jour', 12, 14)] })]
		})
	);
});

afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.useRealTimers();
	vi.restoreAllMocks();
	restoreBoxes();
	timelinePortsTesting.reset();
	delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
	delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

function render() {
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(ZoziduDaroduru, { target: host, props: { frames: manualFrames().frames, overridePixelsPerSecond: 100 } });
	flushSync();
	const rightClick = (el: Element, x: number) => {
		el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: 20 }));
		flushSync();
	};
	const menuLabels = () => [...document.querySelectorAll('.tl-context-menu [role^="menuitem"]')].map((b) => b.querySelector('span')?.textContent?.trim());
	const click = (label: string) => {
		const b = [...document.querySelectorAll('.tl-context-menu button')].find((x) => x.querySelector('span')?.textContent?.trim() === label) as HTMLButtonElement;
		b.click();
		flushSync();
	};
	return { host, rightClick, menuLabels, click };
}

describe('phrase menus on the band', () => {
	it('one menu at a time: the block, then a pause inside it', () => {
		const { host, rightClick, menuLabels } = render();
		const block = host.querySelector('[data-phrase-id="a"]')!;
		rightClick(block, 1100);
		expect(menuLabels()[0]).toBe('Éditer le texte');
		rightClick(host.querySelector('.tl-gap-zone')!, 1170);
		expect(document.querySelectorAll('.tl-context-menu:not(.tl-context-submenu)')).toHaveLength(1);
		expect(menuLabels()).toEqual(['Diviser la réplique ici', 'Fermer la pause', 'Fusionner avec le precedent']);
	});

	it('swallows the release that opened it, then runs the item', () => {
		const { host, rightClick, click } = render();
		rightClick(host.querySelector('[data-phrase-id="a"]')!, 1250);
		click('Diviser ici');
		expect(doc().phrases).toHaveLength(1);
		vi.advanceTimersByTime(300);
		click('Diviser ici');
		// The right click was 2.5 s into the block (250 px at 100 px/s).
		expect(doc().phrases.map((p) => [p.startTime, p.endTime])).toEqual([
			[10, 12.5],
			[12.5, 14]
		]);
		expect(document.querySelector('.tl-context-menu')).toBeNull();
	});

	it('"Éditer le texte" opens the editor on the next frame with the caret where the block was right-clicked', async () => {
		const { host, rightClick, click } = render();
		// 298 px into the block: between "jo" and "ur" of the second segment, text index 5.
		rightClick(host.querySelector('[data-phrase-id="a"]')!, 1298);
		vi.advanceTimersByTime(300);
		click('Éditer le texte');
		expect(host.querySelector('.tl-seg-edit-inner')).toBeNull();
		await new Promise<void>((done) => requestAnimationFrame(() => done()));
		flushSync();
		await tick();
		flushSync();
		const lines = [...host.querySelectorAll('.tl-seg-edit-inner')];
		expect(lines.map((l) => l.textContent)).toEqual(['Bon', 'jour']);
		const sel = document.getSelection()!;
		expect([lines[1].contains(sel.anchorNode), sel.anchorOffset]).toEqual([true, 2]);
	});

	it('a press on another block closes the menu', () => {
		const { host, rightClick } = render();
		rightClick(host.querySelector('[data-phrase-id="a"]')!, 1100);
		vi.advanceTimersByTime(300);
		host.querySelector('[data-phrase-id="a"]')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 1100 }));
		flushSync();
		expect(document.querySelector('.tl-context-menu')).toBeNull();
	});
});
