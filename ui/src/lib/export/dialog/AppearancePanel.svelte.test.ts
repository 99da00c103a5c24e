import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import { doc, open } from '../../state/testing';
import { globalExportSettings, testing as settingsTesting } from '../exportSettings';
import AppearancePanel from './AppearancePanel.svelte';
import FramePreview from './FramePreview.svelte';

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

describe('frame preview', () => {
	it('asks for the fullscreen preview on a double click', async () => {
		const toggle = vi.fn();
		app = mount(FramePreview, { target: document.body, props: { project: doc(), onToggleFullscreen: toggle } });
		await settle();
		document.querySelector('[data-testid="export-frame"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		expect(toggle).toHaveBeenCalledOnce();
	});
});
