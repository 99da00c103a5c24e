import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg } from '../../document/fixtures/builders';
import type { Phrase } from '../../document/types';
import { playheadTime, selectedPhrase, undo } from '../../state/project';
import { setStorePorts } from '../../state/ports';
import { doc, labels, open } from '../../state/testing';
import SearchReplaceDialog from './SearchReplaceDialog.svelte';
import { sessionPosition } from './position';

let app: Record<string, unknown> | null = null;
let host: HTMLElement;
let onClose: ReturnType<typeof vi.fn>;
let track: ReturnType<typeof vi.fn>;

function render() {
	host = document.createElement('div');
	document.body.appendChild(host);
	onClose = vi.fn();
	app = mount(SearchReplaceDialog, { target: host, props: { open: true, onClose } });
	flushSync();
}

const field = (name: string) => [...host.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent === name)!.querySelector('input')!;
const button = (name: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) as HTMLButtonElement;
const status = () => host.querySelector('[data-testid="search-replace-status"]')?.textContent?.trim();
const texts = () => doc().phrases.map((p) => p.segments.map((s) => s.text).join('|'));

function type(name: string, value: string) {
	const input = field(name);
	input.value = value;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

function key(name: string, k: string) {
	field(name).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
	flushSync();
}

function click(name: string) {
	button(name).click();
	flushSync();
}

function openWith(phrases: Phrase[]) {
	open(makeDoc({ phrases, totalDuration: 100 }));
	render();
}

beforeEach(() => {
	track = vi.fn();
	sessionPosition.x = null;
	sessionPosition.y = null;
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	vi.restoreAllMocks();
});

function withAnalytics() {
	setStorePorts({ analytics: { track } });
}

describe('search and replace', () => {
	it('steps through the matches, selecting each phrase and moving the playhead, and wraps both ways', async () => {
		openWith([phrase({ id: 'b', startTime: 8, endTime: 9, text: 'le chien' }), phrase({ id: 'a', startTime: 2, endTime: 3, text: 'Le chat le voit' })]);
		await tick();
		expect(document.activeElement).toBe(field('Rechercher'));
		type('Rechercher', 'le');
		expect(status()).toBe('1 / 3 correspondances');
		key('Rechercher', 'Enter');
		expect(status()).toBe('2 / 3 correspondances');
		expect(get(selectedPhrase)?.id).toBe('a');
		click('Suivant');
		expect([status(), get(selectedPhrase)?.id, get(playheadTime)]).toEqual(['3 / 3 correspondances', 'b', 8]);
		click('Suivant');
		expect(status()).toBe('1 / 3 correspondances');
		click('Précédent');
		expect(status()).toBe('3 / 3 correspondances');
		type('Rechercher', 'zèbre');
		expect(status()).toBe('Aucune correspondance');
		expect(button('Remplacer').disabled && button('Suivant').disabled).toBe(true);
	});

	it.each([
		['the replacement goes in exactly as typed, whatever the case of the match', 'Le chat', 'le', 'la', 'la chat'],
		// The search once lower-cased the whole text: "İ" became two letters and the wrong ones were replaced.
		['a letter whose lower case is longer does not shift the replaced letters', 'İle le', 'le', 'la', 'İla le']
	])('"Remplacer": %s', (_name, text, search, rep, want) => {
		openWith([phrase({ id: 'p', startTime: 0, endTime: 2, text })]);
		withAnalytics();
		type('Rechercher', search);
		type('Remplacer par', rep);
		click('Remplacer');
		expect(texts()).toEqual([want]);
		expect(labels().at(-1)).toBe('Réplique modifiée');
		expect(track).toHaveBeenCalledWith('editor.replace_used', { mode: 'one' });
	});

	it('keeps the style of the first piece a replacement touches, and one undo gives the text back', () => {
		const styled = seg('Bonjour Marie', 0, 2, { runs: [{ start: 0, end: 7, bold: true }] });
		openWith([phrase({ id: 'p', startTime: 0, endTime: 2, segments: [styled] })]);
		type('Rechercher', 'jour M');
		type('Remplacer par', 'soir m');
		click('Remplacer');
		const s = doc().phrases[0].segments[0];
		expect(s.text).toBe('Bonsoir marie');
		expect(s.runs).toEqual([{ start: 0, end: 9, bold: true }]);
		expect(doc().phrases[0].text).toBe('Bonsoir marie');
		undo();
		expect(texts()).toEqual(['Bonjour Marie']);
	});

	it('after a replacement the current match is the next one; replacing the last wraps to the first', () => {
		openWith([phrase({ id: 'p', startTime: 0, endTime: 2, text: 'le le le' })]);
		type('Rechercher', 'le');
		type('Remplacer par', 'lele');
		click('Remplacer');
		// The inserted "lele" holds two new matches; the current one is the old second "le".
		expect(texts()).toEqual(['lele le le']);
		expect(status()).toBe('3 / 4 correspondances');
		click('Suivant');
		type('Remplacer par', 'la');
		click('Remplacer');
		expect(texts()).toEqual(['lele le la']);
		expect(status()).toBe('1 / 3 correspondances');
	});

	it('Enter in "Remplacer par" replaces and goes to the new current match', () => {
		openWith([phrase({ id: 'a', startTime: 1, endTime: 2, text: 'le' }), phrase({ id: 'b', startTime: 5, endTime: 6, text: 'le' })]);
		type('Rechercher', 'le');
		type('Remplacer par', 'la');
		key('Remplacer par', 'Enter');
		expect(texts()).toEqual(['la', 'le']);
		expect([get(selectedPhrase)?.id, get(playheadTime)]).toEqual(['b', 5]);
	});

	it('"Remplacer tout" is one undo step and reports its count; the count stays once the search is emptied', () => {
		openWith([phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Le chat, le chien' }), phrase({ id: 'b', startTime: 5, endTime: 6, text: 'le loup' })]);
		withAnalytics();
		type('Rechercher', 'le');
		type('Remplacer par', 'un');
		click('Remplacer tout');
		expect(texts()).toEqual(['un chat, un chien', 'un loup']);
		expect(labels().at(-1)).toBe('Texte remplacé');
		expect(track).toHaveBeenCalledWith('editor.replace_used', { mode: 'all', count: 3 });
		expect(status()).toBe('3 remplacement(s) effectué(s)');
		type('Rechercher', '');
		expect(status()).toBe('3 remplacement(s) effectué(s)');
		type('Rechercher', 'un');
		expect(status()).toBe('1 / 3 correspondances');
		undo();
		expect(texts()).toEqual(['Le chat, le chien', 'le loup']);
	});

	it('Escape anywhere closes the panel and clears it; the next opening starts empty', async () => {
		openWith([phrase({ id: 'a', startTime: 1, endTime: 2, text: 'le' })]);
		type('Rechercher', 'le');
		document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		flushSync();
		expect(onClose).toHaveBeenCalledTimes(1);
		expect(host.querySelector('[role="dialog"]')).toBeNull();
		unmount(app!);
		app = mount(SearchReplaceDialog, { target: host, props: { open: true, onClose } });
		flushSync();
		await tick();
		expect(field('Rechercher').value).toBe('');
		expect(status()).toBe('');
	});

	it('a press on the header or footer keeps the focus in the fields, and "Remplacer tout" waits for a search', () => {
		openWith([phrase({ id: 'a', startTime: 1, endTime: 2, text: 'le' })]);
		expect(button('Remplacer tout').disabled).toBe(true);
		const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
		host.querySelector('.sr-footer button')!.dispatchEvent(press);
		expect(press.defaultPrevented).toBe(true);
		const inField = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
		field('Rechercher').dispatchEvent(inField);
		expect(inField.defaultPrevented).toBe(false);
	});
});
