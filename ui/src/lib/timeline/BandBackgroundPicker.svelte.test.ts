import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc } from '$lib/document/fixtures/builders';
import { doc, open } from '$lib/state/testing';
import BandBackgroundPicker from './BandBackgroundPicker.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('band background picker', () => {
	it('takes a free colour from the shared colour picker', async () => {
		open(makeDoc({}));
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(BandBackgroundPicker, { target: host, props: { color: '#0d0e14' } });
		flushSync();
		(host.querySelector('[aria-label="Couleur de fond de la timeline"]') as HTMLButtonElement).click();
		flushSync();
		(host.querySelector('[aria-label="Couleur libre"]') as HTMLButtonElement).click();
		flushSync();
		await tick();
		const hex = document.querySelector('[aria-label="Code hexadécimal de la couleur"]') as HTMLInputElement;
		hex.value = '#336699';
		hex.dispatchEvent(new Event('input', { bubbles: true }));
		hex.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		expect(doc().export?.previewTimelineBgColor).toBe('#336699');
	});
});
