import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, trackAt, withAdaptation } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { doc, open } from '../../state/testing';
import { globalExportSettings, testing as settingsTesting, updateAppearance } from '../exportSettings';
import { applyExportPreset, exportPresets, testing as presetsTesting } from '../presets';
import AppearancePanel from './AppearancePanel.svelte';
import AppearanceSummary from './AppearanceSummary.svelte';
import FramePreview from './FramePreview.svelte';
import { bandLayoutOf, previewAppearance } from './bandCanvas';
import { frameLayout } from './framePreviewModel';

// The band painter is watched: the test DOM has no 2D canvas.
const painted = vi.hoisted(() => [] as Array<{ project: { phrases: Array<{ text: string }> } }>);
vi.mock('./bandCanvas', async (importOriginal) => ({
	...(await importOriginal<typeof import('./bandCanvas')>()),
	paintBandCanvas: (_c: unknown, o: (typeof painted)[number]) => painted.push(o)
}));

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 3; i++) {
		flushSync();
		await tick();
	}
};
const button = (text: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

beforeEach(() => {
	settingsTesting.reset();
	presetsTesting.reset();
	painted.length = 0;
	const d = makeDoc();
	d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 10, fps: 25, dimensions: { width: 1920, height: 1080 } };
	open(d);
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('appearance panel', () => {
	it('moves between lenses with the arrows and writes the appearance, band background and framing', async () => {
		const manage = vi.fn();
		app = mount(AppearancePanel, { target: document.body, props: { onManagePresets: manage } });
		await settle();
		button('9:16').click();
		await settle();
		expect(get(globalExportSettings).appearance.previewVideoFormat).toBe('9:16');
		button('Recentrer').click();
		const tabs = document.querySelector('[role="tablist"]')!;
		tabs.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
		await settle();
		(document.querySelector('[aria-label="Crème"]') as HTMLButtonElement).click();
		expect(doc().export.previewTimelineBgColor).toBe('#ebe3d6');
		tabs.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
		tabs.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
		await settle();
		expect(document.querySelector('[data-testid="preset-state"]')?.textContent).toBe('Aucun preset enregistré');
		button('Gérer les presets').click();
		expect(manage).toHaveBeenCalledOnce();
	});
});

describe('appearance presets', () => {
	function withPresets() {
		const appearance = get(globalExportSettings).appearance;
		exportPresets.set([
			{ id: 'p1', name: 'Studio', createdAt: '', ...appearance, previewTimelineBgColor: '#0d0e14' },
			{ id: 'p2', name: 'Plateau', createdAt: '', ...appearance, previewTimelinePosition: 'top', previewTimelineBgColor: '#ffffff' }
		]);
		applyExportPreset('p1');
	}

	it('names the applied preset in the summary and says when it was modified', async () => {
		withPresets();
		app = mount(AppearanceSummary, { target: document.body, props: {} });
		await settle();
		const trigger = () => document.querySelector('.ss-trigger')?.textContent?.trim();
		expect(trigger()).toBe('Preset « Studio »');
		updateAppearance({ previewZoom: 3 });
		await settle();
		expect(trigger()).toBe('Preset « Studio » (modifié)');
		(document.querySelector('.ss-trigger') as HTMLButtonElement).click();
		await settle();
		const rows = [...document.querySelectorAll('[data-testid="preset-row"]')];
		expect(rows.map((r) => [r.textContent?.replace(/\s+/g, ''), !!r.querySelector('[aria-label="Appliqué"]'), !!r.querySelector('.frame')])).toEqual([
			['Studio✓', true, true],
			['Plateau', false, true]
		]);
		(rows[1].closest('[role="option"]') as HTMLElement).click();
		await settle();
		// choosing applies it, and the trigger keeps the title form
		expect(doc().export.appliedPresetId).toBe('p2');
		expect(trigger()).toBe('Preset « Plateau »');
	});

	it('lists the library with a miniature of each preset and shows the band headings', async () => {
		withPresets();
		app = mount(AppearancePanel, { target: document.body, props: {} });
		await settle();
		// the lens shown is kept from one panel to the next: choose it
		button('Bande').click();
		await settle();
		const headings = [...document.querySelectorAll('h4, h5')].map((h) => h.textContent?.trim());
		expect(headings).toEqual(expect.arrayContaining(['Position timeline', 'Mode des badges']));
		expect(document.querySelector('[role="radiogroup"][aria-labelledby="ap-band-position"]')).not.toBeNull();
		button('Preset').click();
		await settle();
		expect(document.body.textContent).toContain('Bibliothèque (2)');
		const items = [...document.querySelectorAll('.presets button')];
		expect(items.map((b) => [b.textContent?.replace(/\s+/g, ' ').trim(), !!b.querySelector('.frame'), b.getAttribute('title')])).toEqual([
			['Studio Appliqué', true, 'Réappliquer ce preset'],
			['Plateau', true, 'Appliquer ce preset']
		]);
	});
});

describe('frame preview', () => {
	// The frame's box is 800 × 450 px: the 1920 × 1080 frame is drawn at 800 / 1920.
	const box = { clientWidth: 800, clientHeight: 450 };
	const scale = 800 / 1920;
	let restore: Array<() => void> = [];
	beforeEach(() => {
		for (const [k, v] of Object.entries(box)) {
			const before = Object.getOwnPropertyDescriptor(HTMLElement.prototype, k);
			Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => v });
			restore.push(() => before && Object.defineProperty(HTMLElement.prototype, k, before));
		}
	});
	afterEach(() => {
		restore.forEach((r) => r());
		restore = [];
	});
	function banded(): ProjectDocument {
		const d = makeDoc({ tracks: [trackAt(0)], phrases: [phrase({ startTime: 1, endTime: 2, text: 'Bonjour' })] });
		d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 10, fps: 25, dimensions: { width: 1920, height: 1080 } };
		withAdaptation(d);
		d.adaptation!.versions[0].phrases[0].text = 'Hello';
		return open(d);
	}

	it.each([
		['source', 'Bonjour'],
		['v-en', 'Hello'],
		['gone', 'Bonjour']
	])('paints the band of version %s', async (bandVersion, text) => {
		app = mount(FramePreview, { target: document.body, props: { project: banded(), bandVersion } });
		await settle();
		expect(painted.at(-1)?.project.phrases.map((p) => p.text)).toEqual([text]);
	});

	it('draws the centre guide in the middle of the picture area, not of the frame', async () => {
		updateAppearance({ previewTimelinePosition: 'bottom', previewOverlayBand: false, previewTimelineOffset: 0 });
		const project = banded();
		app = mount(FramePreview, { target: document.body, props: { project } });
		await settle();
		const picture = document.querySelector('[data-testid="export-picture"]') as HTMLElement;
		const frameEl = document.querySelector('[data-testid="export-frame"]') as HTMLElement;
		picture.dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientX: 100, clientY: 100, bubbles: true }));
		frameEl.dispatchEvent(new PointerEvent('pointermove', { clientX: 104, clientY: 104, bubbles: true }));
		await settle();
		const appearance = previewAppearance(get(globalExportSettings).appearance, project);
		const bandHeight = bandLayoutOf(project, appearance)!.totalContentHeight;
		const { area } = frameLayout({ width: 1920, height: 1080 }, { height: bandHeight, position: 'bottom', offsetPct: 0, overlay: false });
		expect(bandHeight).toBeGreaterThan(0);
		const guide = document.querySelector('[data-guide="center-y"]') as HTMLElement;
		expect(parseFloat(guide.style.top)).toBeCloseTo((area.height / 2) * scale, 6);
		expect(document.querySelector('[data-guide="center-x"]')).not.toBeNull();
	});

	it('asks for the fullscreen preview on a double click', async () => {
		const toggle = vi.fn();
		app = mount(FramePreview, { target: document.body, props: { project: doc(), onToggleFullscreen: toggle } });
		await settle();
		document.querySelector('[data-testid="export-frame"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		expect(toggle).toHaveBeenCalledOnce();
	});
});
