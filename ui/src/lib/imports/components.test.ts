import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SearchableSelect from '../components/SearchableSelect.svelte';
import DetxSplitOptions from './DetxSplitOptions.svelte';
import { parseDetxText } from './detx';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

describe('searchable select', () => {
	const options = [
		{ value: 'a', label: 'Hélène' },
		{ value: 'b', label: 'Marc' },
		{ value: 'c', label: 'Marcel' }
	];

	it('filters ignoring accents, chooses with the keyboard and reports the new value', () => {
		const onValueChange = vi.fn();
		mounted = mount(SearchableSelect, { target: document.body, props: { options, value: 'b', label: 'Rôle', onValueChange } });
		const trigger = document.querySelector<HTMLButtonElement>('.ss-trigger')!;
		expect(trigger.textContent).toContain('Marc');
		trigger.click();
		flushSync();
		const search = document.querySelector<HTMLInputElement>('.ss-search')!;
		search.value = 'helen';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect([...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())).toEqual(['Hélène']);
		search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		flushSync();
		expect(onValueChange).toHaveBeenCalledWith('a');
		expect(document.querySelector('.ss-search')).toBeNull();
		expect(trigger.textContent).toContain('Hélène');
	});

	it('shows the placeholder when no option has the value', () => {
		mounted = mount(SearchableSelect, { target: document.body, props: { options, value: 'zz', placeholder: 'Choisir un rôle' } });
		expect(document.querySelector('.ss-trigger')?.textContent).toContain('Choisir un rôle');
	});
});

describe('DETX split options', () => {
	const ls = (tc: string) => `<lipsync timecode="${tc}"/>`;
	// A from 1 to 2 s, then a one-second pause before B.
	const line = `<line>${ls('00:00:01:00')}<text>A</text>${ls('00:00:02:00')}${ls('00:00:03:00')}<text>B</text>${ls('00:00:04:00')}</line>`;
	const lines = parseDetxText(`<detx><header/><body>${line}</body></detx>`).lines;

	it.each([
		[1, '1 réplique d’origine → 2 répliques après import', 'Positionnement optimisé'],
		[0, '1 réplique d’origine → 1 réplique après import', 'Avec ce seuil']
	])('summarises a threshold of %d s', (gapSeconds, summary, note) => {
		mounted = mount(DetxSplitOptions, { target: document.body, props: { id: 'import-detx-split-gap', lines, gapSeconds } });
		expect(document.querySelector('[data-testid="import-detx-split-gap-summary"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(summary);
		expect(document.body.textContent).toContain(note);
		expect(document.querySelector('input')?.getAttribute('aria-invalid')).toBe('false');
	});

	it('marks a negative threshold invalid', () => {
		mounted = mount(DetxSplitOptions, { target: document.body, props: { id: 'x', lines, gapSeconds: -1 } });
		expect(document.querySelector('input')?.getAttribute('aria-invalid')).toBe('true');
		expect(document.querySelector('[role="alert"]')?.textContent).toBe('Saisissez une durée positive ou nulle.');
	});
});
