import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, phrase, seg } from '$lib/document/fixtures/builders';
import { doc, open, pastCount } from '$lib/state/testing';
import BandTextEditor from './BandTextEditor.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

function render() {
	open(makeDoc({ totalDuration: 60, phrases: [phrase({ id: 'p', startTime: 10, endTime: 12, segments: [seg('Bon', 10, 11), seg('jour', 11, 12)] })] }));
	let closed = 0;
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(BandTextEditor, { target: host, props: { phrase: doc().phrases[0], onClose: () => closed++ } });
	flushSync();
	const inputs = () => [...host.querySelectorAll('input')] as HTMLInputElement[];
	const key = (el: HTMLInputElement, k: string, at: number, mods: KeyboardEventInit = {}) => {
		el.setSelectionRange(at, at);
		el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));
		flushSync();
	};
	return { host, inputs, key, closed: () => closed };
}

describe('in-place text editor', () => {
	it('shows one field per segment', () => {
		const { inputs } = render();
		expect(inputs().map((i) => [i.value, i.getAttribute('aria-label')])).toEqual([
			['Bon', 'Texte de la réplique, segment 1'],
			['jour', 'Texte de la réplique, segment 2']
		]);
	});

	it('Backspace at a line start merges the lines; Enter saves in one step', () => {
		const { inputs, key, closed } = render();
		const steps = pastCount();
		key(inputs()[1], 'Backspace', 0);
		expect(inputs().map((i) => i.value)).toEqual(['Bonjour']);
		key(inputs()[0], 'Enter', 7);
		expect(doc().phrases[0].segments).toEqual([{ text: 'Bonjour', startTime: 10, endTime: 12 }]);
		expect(pastCount()).toBe(steps + 1);
		expect(closed()).toBe(1);
	});

	it('Escape leaves without saving', () => {
		const { inputs, key } = render();
		key(inputs()[1], 'Backspace', 0);
		key(inputs()[0], 'Escape', 0);
		expect(doc().phrases[0].segments.length).toBe(2);
	});

	it('all-empty lines save one empty segment over the phrase', () => {
		const { inputs, key } = render();
		for (const i of inputs()) {
			i.value = '';
			i.dispatchEvent(new Event('input', { bubbles: true }));
		}
		flushSync();
		key(inputs()[0], 'Enter', 0);
		expect(doc().phrases[0].segments).toEqual([{ text: '', startTime: 10, endTime: 12 }]);
	});

	it('Ctrl+Enter cuts the segment at the caret after saving', () => {
		const { inputs, key } = render();
		key(inputs()[1], 'Enter', 2, { ctrlKey: true });
		expect(doc().phrases[0].segments.map((s) => s.text)).toEqual(['Bon', 'jo', 'ur']);
	});
});
