import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ColorPickerPanel from './ColorPickerPanel.svelte';
import { colorLists } from '../colorLists.svelte';
import { RECENT_COLORS_KEY, SAVED_COLORS_KEY } from '../colors';

let target: HTMLElement;
let app: ReturnType<typeof mount> | null;
let changes: string[];
let commits: string[];

function open(value: string) {
	app = mount(ColorPickerPanel, {
		target,
		props: { value, onValueChange: (c: string) => changes.push(c), onCommit: (c: string) => commits.push(c) }
	});
	flushSync();
}
const q = <T extends Element>(sel: string) => target.querySelector<T>(sel)!;
const byLabel = <T extends Element>(label: string) => q<T>(`[aria-label="${label}"]`);
function key(el: Element, k: string, shiftKey = false) {
	el.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true }));
	flushSync();
}
function typeHex(text: string) {
	const input = byLabel<HTMLInputElement>('Code hexadécimal de la couleur');
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	input.dispatchEvent(new Event('change', { bubbles: true }));
	flushSync();
}

beforeEach(() => {
	target = document.createElement('div');
	document.body.appendChild(target);
	changes = [];
	commits = [];
	colorLists.recent = [];
	colorLists.saved = [];
	localStorage.clear();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	target.remove();
	vi.restoreAllMocks();
});

describe('colour picker panel', () => {
	it('a typed colour is taken, recorded as recent and committed; an invalid one reverts', () => {
		open('#ff0000');
		typeHex('0F0');
		expect(changes).toEqual(['#00ff00']);
		expect(commits).toEqual(['#00ff00']);
		expect(colorLists.recent).toEqual(['#00ff00']);
		expect(JSON.parse(localStorage.getItem(RECENT_COLORS_KEY)!)).toEqual(['#00ff00']);
		typeHex('#zz');
		expect(byLabel<HTMLInputElement>('Code hexadécimal de la couleur').value).toBe('#00ff00');
		expect(commits).toHaveLength(1);
	});

	it('a preset is committed without joining the recent colours; a recent one moves to the front', () => {
		colorLists.recent = ['#123456', '#abcdef'];
		open('#ffffff');
		byLabel<HTMLButtonElement>('Couleur prédéfinie #ef4444').click();
		flushSync();
		expect(commits).toEqual(['#ef4444']);
		expect(colorLists.recent).toEqual(['#123456', '#abcdef']);
		byLabel<HTMLButtonElement>('Couleur récente #abcdef').click();
		flushSync();
		expect(colorLists.recent).toEqual(['#abcdef', '#123456']);
		expect(q('.cp-swatch.active').getAttribute('aria-label')).toBe('Couleur récente #abcdef');
	});

	it('keys move hue and saturation by their steps and commit each time', () => {
		open('#ff0000');
		const hue = byLabel('Teinte');
		key(hue, 'ArrowRight', true);
		expect(hue.getAttribute('aria-valuenow')).toBe('15');
		key(hue, 'ArrowDown');
		expect(hue.getAttribute('aria-valuenow')).toBe('12');
		const area = byLabel('Saturation et luminosité');
		key(area, 'ArrowDown', true);
		expect(area.getAttribute('aria-valuenow')).toBe('90');
		expect(commits).toHaveLength(3);
		for (let i = 0; i < 10; i++) key(hue, 'ArrowLeft', true);
		expect(hue.getAttribute('aria-valuenow')).toBe('0');
	});

	it('the save button toggles the colour in the saved list and says which way', () => {
		open('#3b82f6');
		byLabel<HTMLButtonElement>('Enregistrer cette couleur').click();
		flushSync();
		expect(colorLists.saved).toEqual(['#3b82f6']);
		expect(JSON.parse(localStorage.getItem(SAVED_COLORS_KEY)!)).toEqual(['#3b82f6']);
		expect(byLabel('Retirer des couleurs enregistrées').getAttribute('aria-pressed')).toBe('true');
		byLabel<HTMLButtonElement>('Retirer #3b82f6 des couleurs enregistrées').click();
		flushSync();
		expect(colorLists.saved).toEqual([]);
		expect(target.textContent).not.toContain('ENREGISTRÉES');
	});
});
