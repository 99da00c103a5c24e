import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, role } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import { playheadTime } from '$lib/state/projectStore';
import { setStorePorts } from '$lib/state/ports';
import { doc, open } from '$lib/state/testing';
import SignPicker from './SignPicker.svelte';
import TimelineToolbar from './TimelineToolbar.svelte';
import { raiseSignPicker } from './signPicker';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	notices.set([]);
	document.body.innerHTML = '';
});

function render(props: { disabled?: boolean } = {}) {
	const d = makeDoc({ roles: [role({ id: 'ana', name: 'Ana' })], totalDuration: 60 });
	d.customSigns = [{ code: 'toux', label: 'Toux' }, { code: 'rot' }];
	open(d);
	playheadTime.set(10);
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(SignPicker, { target: host, props });
	flushSync();
	const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;
	const button = (label: string) =>
		[...host.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label) as HTMLButtonElement;
	const ownRow = (code: string) => host.querySelector(`.sp-own[data-code="${code}"]`) as HTMLElement;
	const type = (input: HTMLInputElement, text: string) => {
		input.value = text;
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
	};
	const key = (el: HTMLElement, k: string) => {
		el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
		flushSync();
	};
	const openPanel = () => {
		button('Signes').click();
		flushSync();
	};
	return { host, q, button, ownRow, type, key, openPanel };
}

const errorNotices = () => get(notices).filter((n) => n.kind === 'error').map((n) => n.message);

describe('signs menu', () => {
	it('lists the presets and the project signs, and inserts the chosen one at the playhead', () => {
		const { host, q, openPanel } = render();
		openPanel();
		expect(host.textContent).toContain('Insérez un signe à la position de lecture.');
		const codes = [...host.querySelectorAll('.sp-code')].map((n) => n.textContent);
		expect(codes).toEqual(['BO', 'BF', 'inspiration', 'expiration', 'soupire', 'renifle', 'rire', 'pleurs', 'toux', 'rot']);
		([...host.querySelectorAll('.sp-sign')][6] as HTMLButtonElement).click();
		flushSync();
		const added = doc().phrases.at(-1)!;
		expect([added.text, added.startTime, added.endTime]).toEqual(['(rire)', 10, 10.5]);
		expect(q('.sp-panel')).toBeNull();
	});

	it.each([
		['BO', 'Ce code existe déjà.', true],
		['rot', 'Ce code existe déjà.', true],
		['  ', null, false],
		['toux', null, false],
		['hoquet', null, false]
	])('renaming "toux" to "%s"', (text, notice, stillOpen) => {
		const { ownRow, type, key, openPanel } = render();
		openPanel();
		(ownRow('toux').querySelector('[aria-label="Renommer"]') as HTMLButtonElement).click();
		flushSync();
		const field = ownRow('toux').querySelector('input') as HTMLInputElement;
		type(field, text);
		key(field, 'Enter');
		expect(errorNotices()).toEqual(notice ? [notice] : []);
		expect(!!ownRow(text === 'hoquet' ? 'hoquet' : 'toux')?.querySelector('input')).toBe(stillOpen);
		const codes = (doc().customSigns ?? []).map((s) => s.code);
		expect(codes).toEqual(text === 'hoquet' ? ['hoquet', 'rot'] : ['toux', 'rot']);
	});

	it('adds a typed sign to the project and inserts it; Escape cancels a rename', () => {
		const { host, q, ownRow, type, key, openPanel } = render();
		openPanel();
		(ownRow('rot').querySelector('[aria-label="Renommer"]') as HTMLButtonElement).click();
		flushSync();
		key(ownRow('rot').querySelector('input')!, 'Escape');
		expect(ownRow('rot').querySelector('input')).toBeNull();
		const field = host.querySelector('input[placeholder="Nouveau signe…"]') as HTMLInputElement;
		type(field, ' hoquet ');
		key(field, 'Enter');
		expect(doc().customSigns?.map((s) => s.code)).toEqual(['toux', 'rot', 'hoquet']);
		expect(doc().phrases.at(-1)?.text).toBe('(hoquet)');
		expect(q('.sp-panel')).toBeNull();
	});

	it.each([
		['enabled', {}, false, true],
		['disabled', { disabled: true }, false, false],
		['read-only', {}, true, false]
	])('the key opens the menu when %s', (_name, props, readOnly, opens) => {
		const { q } = render(props);
		if (readOnly) setStorePorts({ collaboration: { isReadOnly: () => true } });
		raiseSignPicker();
		flushSync();
		expect(!!q('.sp-panel')).toBe(opens);
	});
});

describe('band toolbar', () => {
	it.each([
		[false, true],
		[true, false]
	])('scoped %s shows the "Signes" group: %s', (scoped, shown) => {
		open(makeDoc({ roles: [role({ id: 'ana', name: 'Ana' })] }));
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(TimelineToolbar, { target: host, props: { scoped } });
		flushSync();
		expect(!!host.querySelector('[role="group"][aria-label="Signes"]')).toBe(shown);
	});
});
