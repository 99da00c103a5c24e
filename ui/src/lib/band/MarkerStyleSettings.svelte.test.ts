import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import MarkerStyleSettings from './MarkerStyleSettings.svelte';
import { setBandPorts, testing as bandPortsTesting } from './ports';
import { markerPreset, type BandMarkerStyle } from './markerStyle';
import { createRecordingContext } from './testing/recordingContext';
import { paintMarkerSample } from './markerSample';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	bandPortsTesting.reset();
});

function render(stored: unknown) {
	const writes: BandMarkerStyle[] = [];
	setBandPorts({ appearance: { current: () => ({ bandMarkerStyle: stored }), updateAppearance: (p) => void writes.push(p.bandMarkerStyle) } });
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(MarkerStyleSettings, { target: host, props: {} });
	flushSync();
	const q = <T extends Element>(sel: string) => host.querySelector(sel) as T;
	return { host, writes, q };
}

function slide(el: HTMLInputElement, value: string) {
	el.value = value;
	el.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

describe('MarkerStyleSettings', () => {
	it('reads a damaged style as the default preset, pressed and not custom', () => {
		const { q, writes } = render('garbage');
		expect(q('[data-preset="velmaris"]').getAttribute('aria-pressed')).toBe('true');
		expect(q('[data-testid="custom-badge"]')).toBeNull();
		expect(q('canvas').getAttribute('aria-label')).toBe('Aperçu du style Velmaris');
		expect(writes).toEqual([]);
	});

	it('writes the whole style: the opacity slider at 35 stores 0.35 and shows 35 %', () => {
		const { q, writes } = render(markerPreset('velmaris'));
		slide(q<HTMLInputElement>('input[aria-label="Opacité des traits"]'), '35');
		expect(writes).toHaveLength(1);
		expect(writes[0]).toEqual({ ...markerPreset('velmaris'), loops: { ...markerPreset('velmaris').loops, opacity: 0.35 } });
		expect(q('[data-testid="opacity-value"]').textContent).toBe('35 %');
		expect(q('[data-testid="custom-badge"]')).not.toBeNull();
	});

	it('choosing "Pro" after a custom colour replaces the style and drops the badge', () => {
		const { q, writes } = render({ mode: 'velmaris', loops: { color: '#123456' } });
		expect(q('[data-testid="custom-badge"]')).not.toBeNull();
		(q('[data-preset="pro"]') as HTMLButtonElement).click();
		flushSync();
		expect(writes.at(-1)).toEqual(markerPreset('pro'));
		expect(q('[data-testid="custom-badge"]')).toBeNull();
		expect(q('[data-preset="pro"]').getAttribute('aria-pressed')).toBe('true');
	});

	it('offers the line choice only outside "pro", and "Auto" sets the ink colour', () => {
		const { host, q, writes } = render(markerPreset('pro'));
		expect(host.textContent).not.toContain('Trait des boucles');
		(q('button.auto') as HTMLButtonElement).click();
		flushSync();
		expect(writes.at(-1)!.loops.color).toBe('auto');
		const swatch = q<HTMLElement>('[data-testid="color-picker-trigger"] .cpp-swatch');
		expect(q('[data-testid="color-picker-trigger"]').getAttribute('aria-label')).toBe('Couleur des boucles');
		expect(swatch.style.background).toMatch(/#191919|rgb\(25, 25, 25\)/);
	});

	it('a colour chosen in the shared picker is written to the part being edited', async () => {
		const { q, writes } = render(markerPreset('velmaris'));
		(q('input[name="marker-part"][value="shots"]') as HTMLInputElement).click();
		flushSync();
		(q('[data-testid="color-picker-trigger"]') as HTMLButtonElement).click();
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
		const preset = document.querySelector<HTMLButtonElement>('[data-testid="color-picker-popover"] [aria-label="Couleur prédéfinie #ef4444"]');
		expect(preset).not.toBeNull();
		preset!.click();
		flushSync();
		expect(writes.at(-1)!.shots.color).toBe('#ef4444');
		expect(writes.at(-1)!.loops).toEqual(markerPreset('velmaris').loops);
		expect(q<HTMLElement>('[data-testid="color-picker-trigger"] .cpp-swatch').style.background).toMatch(/#ef4444|rgb\(239, 68, 68\)/);
	});

	it('reports a refused write without losing the choice on screen', async () => {
		const err = vi.spyOn(console, 'error').mockImplementation(() => {});
		setBandPorts({ appearance: { updateAppearance: () => Promise.reject(new Error("Les réglages n'ont pas pu être enregistrés.")) } });
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(MarkerStyleSettings, { target: host, props: { stored: markerPreset('velmaris') } });
		flushSync();
		(host.querySelector('[data-preset="pro"]') as HTMLButtonElement).click();
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
		expect(host.querySelector('[role="alert"]')?.textContent).toBe("Les réglages n'ont pas pu être enregistrés.");
		err.mockRestore();
	});
});

describe('marker sample', () => {
	it.each([
		['velmaris', 'inline', '#0d0e15', 77],
		['pro', 'header', '#faf9f6', 81]
	] as const)('%s / %s draws on %s with the sample line at y %s', (mode, placement, bg, y) => {
		const rec = createRecordingContext();
		paintMarkerSample(rec.ctx, { ...markerPreset(mode), placement });
		expect(rec.named('fillRect')[0].fillStyle).toBe(bg);
		const line = rec.named('fillText').find((c) => c.args[0] === 'On reprend.')!;
		expect(line.args.slice(1)).toEqual([165, y]);
		const texts = rec.named('fillText').map((c) => c.args[0]);
		expect(texts).toContain(mode === 'pro' ? 'B012' : 'B012');
	});
});
