import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import RangePicker from './RangePicker.svelte';
import type { ExportRange } from '../range';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 3; i++) {
		flushSync();
		await tick();
	}
};
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

const byLabel = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLElement;
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const viewSlider = () => byLabel('Déplacer la vue dans la vidéo') as HTMLInputElement;

function render(init: { durationSec?: number; value?: ExportRange; minDurationSec?: number; position?: number | null }) {
	const props = $state({
		durationSec: init.durationSec ?? 600,
		fps: 25,
		value: init.value ?? { startSec: 100, endSec: 200 },
		minDurationSec: init.minDurationSec,
		position: init.position ?? null,
		onValueChange: (r: ExportRange) => {
			props.value = r;
		}
	});
	app = mount(RangePicker, { target: document.body, props });
	return props;
}

describe('range picker', () => {
	it('shows the time under the pointer in the scale row, else the frame rate', async () => {
		render({});
		await settle();
		const track = document.querySelector('.rp-track') as HTMLElement;
		track.getBoundingClientRect = () => ({ left: 0, top: 0, width: 600, height: 48, right: 600, bottom: 48, x: 0, y: 0, toJSON: () => ({}) });
		const middle = () => document.querySelector('[data-testid="range-scale-middle"]')?.textContent;
		expect(middle()).toBe('25 i/s');
		track.dispatchEvent(new PointerEvent('pointermove', { clientX: 90, bubbles: true }));
		await settle();
		expect(middle()).toBe('00:01:30:00');
		track.dispatchEvent(new PointerEvent('pointerleave', { bubbles: true }));
		await settle();
		expect(middle()).toBe('25 i/s');
	});

	it('brings the zoomed view to a picture that leaves it, and lets the user pan away', async () => {
		const props = render({ position: 0 });
		await settle();
		button('Zoomer').click();
		await settle();
		expect([viewSlider().value, viewSlider().max]).toEqual(['0', '300']);
		props.position = 450;
		await settle();
		expect(viewSlider().value).toBe('300');
		// panning back does not snap to the picture again
		viewSlider().value = '0';
		viewSlider().dispatchEvent(new Event('input', { bubbles: true }));
		await settle();
		expect(viewSlider().value).toBe('0');
	});

	it('disables the steps that the minimum length stops', async () => {
		render({ value: { startSec: 10, endSec: 12 }, minDurationSec: 2, position: 11 });
		await settle();
		const disabled = (label: string) => (byLabel(label) as HTMLButtonElement).disabled;
		expect({
			startBack: disabled('Reculer le début d’une image'),
			startOn: disabled('Avancer le début d’une image'),
			endBack: disabled('Reculer la fin d’une image'),
			endOn: disabled('Avancer la fin d’une image')
		}).toEqual({ startBack: false, startOn: true, endBack: true, endOn: false });
	});

	it('refuses a bare whole number in the duration field', async () => {
		const props = render({ value: { startSec: 10, endSec: 20 } });
		await settle();
		const field = document.querySelector('[data-testid="range-field-length"]') as HTMLInputElement;
		field.value = '5';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		field.dispatchEvent(new FocusEvent('blur'));
		await settle();
		expect(document.querySelector('[role="alert"]')?.textContent).toBe('Saisissez un timecode (00:01:30:12), un temps (1:30) ou des secondes (90,5).');
		field.value = '5,0';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		field.dispatchEvent(new FocusEvent('blur'));
		await settle();
		expect(props.value).toEqual({ startSec: 10, endSec: 15 });
	});
});
