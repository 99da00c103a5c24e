import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import TimecodeField from './TimecodeField.svelte';

type Mounted = { host: HTMLElement; app: Record<string, unknown>; props: { value: string }; inputs: HTMLInputElement[] };
const mounted: Mounted[] = [];

function render(init: { value?: string; fps?: number; stepFrames?: number; autofocus?: boolean } = {}) {
	const host = document.createElement('div');
	document.body.appendChild(host);
	const props = $state({ value: init.value ?? '' });
	const oninput = vi.fn();
	const onkeydown = vi.fn();
	const app = mount(TimecodeField, {
		target: host,
		props: {
			get value() {
				return props.value;
			},
			set value(v: string) {
				props.value = v;
			},
			fps: init.fps,
			stepFrames: init.stepFrames,
			autofocus: init.autofocus,
			oninput,
			onkeydown
		}
	});
	flushSync();
	const inputs = [...host.querySelectorAll('input')] as HTMLInputElement[];
	const m = { host, app, props, inputs };
	mounted.push(m);
	return { ...m, oninput, onkeydown };
}

function shown(inputs: HTMLInputElement[]) {
	return inputs.map((i) => i.value).join(':');
}

function type(el: HTMLInputElement, text: string) {
	el.value = text;
	el.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

function paste(el: HTMLInputElement, text: string) {
	const ev = new Event('paste', { bubbles: true, cancelable: true });
	Object.defineProperty(ev, 'clipboardData', { value: { getData: () => text } });
	el.dispatchEvent(ev);
	flushSync();
	return ev;
}

function key(el: HTMLInputElement, k: string) {
	const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
	el.dispatchEvent(ev);
	flushSync();
	return ev;
}

afterEach(() => {
	while (mounted.length) {
		const m = mounted.pop()!;
		unmount(m.app);
		m.host.remove();
	}
});

describe('TimecodeField', () => {
	it('shows an empty value as zero and labels its four units', () => {
		const { host, inputs } = render();
		expect(host.querySelector('[data-slot="timecode-input"]')).not.toBeNull();
		expect(shown(inputs)).toBe('00:00:00:00');
		expect(inputs.map((i) => i.getAttribute('aria-label'))).toEqual(['Heures', 'Minutes', 'Secondes', 'Frames']);
		expect(inputs.every((i) => i.getAttribute('inputmode') === 'numeric' && i.maxLength === 2)).toBe(true);
	});

	it.each([
		['1:2:3:4', 25, '01:02:03:04'],
		['12345', 25, '00:01:23:24'],
		['123456789', 25, '23:45:59:24'],
		['99:99:99:99', 30, '99:59:59:29'],
		['1h 2m 3s', 25, '00:00:01:23']
	])('pasting %s at %s fps gives %s', (text, fps, expected) => {
		const { inputs, props, oninput } = render({ value: '00:00:10:00', fps });
		const ev = paste(inputs[2], text);
		expect(ev.defaultPrevented).toBe(true);
		expect(props.value).toBe(expected);
		expect(shown(inputs)).toBe(expected);
		expect(oninput).toHaveBeenCalledTimes(1);
	});

	it('lets a short paste be typed normally', () => {
		const { inputs, props } = render({ value: '00:00:00:00' });
		const ev = paste(inputs[1], '12');
		expect(ev.defaultPrevented).toBe(false);
		expect(props.value).toBe('00:00:00:00');
	});

	it('keeps the focus after one typed digit and pads it on leaving', () => {
		const { inputs, props } = render();
		inputs[1].focus();
		type(inputs[1], '7');
		expect(props.value).toBe('00:07:00:00');
		expect(document.activeElement).toBe(inputs[1]);
		inputs[1].blur();
		flushSync();
		expect(inputs[1].value).toBe('07');
	});

	it('clamps two typed digits and moves to the next unit, selected', () => {
		const { inputs, props } = render();
		inputs[1].focus();
		type(inputs[1], '7');
		type(inputs[1], '72');
		expect(props.value).toBe('00:59:00:00');
		expect(inputs[1].value).toBe('59');
		expect(document.activeElement).toBe(inputs[2]);
		expect([inputs[2].selectionStart, inputs[2].selectionEnd]).toEqual([0, 2]);
	});

	it('reads a whole timecode dropped into one unit', () => {
		const { inputs, props } = render();
		type(inputs[0], '01:02:03:04');
		expect(props.value).toBe('01:02:03:04');
	});

	it.each([
		['00:00:00:24', 25, 3, 'ArrowUp', '00:00:01:00'],
		['00:00:00:00', 25, 3, 'ArrowDown', '00:00:00:00'],
		['00:00:59:10', 25, 2, 'ArrowUp', '00:01:00:10'],
		['01:00:00:00', 25, 1, 'ArrowDown', '00:59:00:00'],
		['00:00:00:05', 25, 0, 'ArrowDown', '00:00:00:00'],
		['00:00:00:23', 23.976, 3, 'ArrowUp', '00:00:01:00']
	])('at %s (%s fps) unit %i %s gives %s', (value, fps, unit, k, expected) => {
		const { inputs, props, onkeydown } = render({ value, fps });
		const ev = key(inputs[unit], k);
		expect(ev.defaultPrevented).toBe(true);
		expect(props.value).toBe(expected);
		expect(onkeydown).not.toHaveBeenCalled();
	});

	it('steps frames by stepFrames', () => {
		const { inputs, props } = render({ value: '00:00:00:10', stepFrames: 5 });
		key(inputs[3], 'ArrowUp');
		expect(props.value).toBe('00:00:00:15');
	});

	it('allows frames 00 to 23 at 23.976 fps', () => {
		const { inputs, props } = render({ fps: 23.976 });
		inputs[3].focus();
		type(inputs[3], '29');
		expect(props.value).toBe('00:00:00:23');
	});

	it('moves between units with the side arrows and hands other keys on', () => {
		const { inputs, onkeydown } = render({ value: '01:02:03:04' });
		inputs[1].focus();
		inputs[1].setSelectionRange(0, 0);
		key(inputs[1], 'ArrowLeft');
		expect(document.activeElement).toBe(inputs[0]);
		inputs[0].setSelectionRange(2, 2);
		key(inputs[0], 'ArrowRight');
		expect(document.activeElement).toBe(inputs[1]);
		inputs[1].setSelectionRange(1, 1);
		key(inputs[1], 'ArrowLeft');
		expect(document.activeElement).toBe(inputs[1]);
		expect(onkeydown).toHaveBeenCalledTimes(1);
		key(inputs[1], 'Enter');
		expect(onkeydown).toHaveBeenCalledTimes(2);
	});

	it('follows a new value from outside and takes the focus with autofocus', async () => {
		const { inputs, props } = render({ value: '00:00:00:00', autofocus: true });
		await Promise.resolve();
		await new Promise((r) => setTimeout(r, 0));
		expect(document.activeElement).toBe(inputs[0]);
		props.value = '10:20:30:40';
		flushSync();
		expect(shown(inputs)).toBe('10:20:30:24');
	});
});
