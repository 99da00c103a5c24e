import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import { dirty, doc, open } from '../../state/testing';
import { parseRate } from './billingModel';
import { exportToast, type ExportToastState as ExportResultNotice } from '../overlay/exportStores';
// The writer, answered by each case.
const cachets = vi.hoisted(() => ({ run: null as null | (() => Promise<unknown>) }));
vi.mock('../writers/actorsPdf', async (importOriginal) => ({ ...(await importOriginal<object>()), exportCachets: () => cachets.run!() }));
import BillingSection from './BillingSection.svelte';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 3; i++) {
		flushSync();
		await tick();
	}
};
const q = <T extends Element>(sel: string) => document.body.querySelector(sel) as T;
const projectField = () => q<HTMLInputElement>('[data-testid="billing-project-rate"]');
async function type(el: HTMLInputElement, value: string) {
	el.focus();
	el.dispatchEvent(new FocusEvent('focus'));
	el.value = value;
	el.dispatchEvent(new Event('input', { bubbles: true }));
	await settle();
	el.dispatchEvent(new FocusEvent('blur'));
	await settle();
}

beforeEach(async () => {
	open(
		makeDoc({
			roles: [role({ id: 'a', name: 'Léa', performer: 'Anne', sortOrder: 0 }), role({ id: 'b', name: 'Tom', sortOrder: 1 }), role({ id: 'c', name: 'Muet', sortOrder: 2 })],
			phrases: [phrase({ roleId: 'a', startTime: 0, endTime: 1, text: 'a'.repeat(120) }), phrase({ roleId: 'b', startTime: 2, endTime: 3, text: 'Bonjour, ça va ?' })]
		})
	);
	app = mount(BillingSection, { target: document.body, props: { projectId: 'project-1' } });
	await settle();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	exportToast.set(null);
});

describe('rates', () => {
	it.each([
		['2,5', { kind: 'value', value: 2.5 }],
		[' 1.234 ', { kind: 'value', value: 1.23 }],
		['', { kind: 'clear' }],
		['-1', { kind: 'invalid' }],
		['abc', { kind: 'invalid' }]
	])('reads %j', (text, expected) => expect(parseRate(text)).toEqual(expected));

	it('stores a typed project rate, refuses a negative one and clears an empty one', async () => {
		await type(projectField(), '2,5');
		expect(doc().billing?.defaultLineRate).toBe(2.5);
		expect(dirty()).toBe(true);
		expect(projectField().value).toBe('2,5');
		await type(projectField(), '-1');
		expect(doc().billing?.defaultLineRate).toBe(2.5);
		expect(projectField().value).toBe('2,5');
		await type(projectField(), '');
		expect(doc().billing?.defaultLineRate).toBeUndefined();
	});

	it('lists every role with lines and fees, partial while a speaking role has no rate', async () => {
		const rows = () => [...document.body.querySelectorAll('[data-testid="billing-row"]')].map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent!.trim() || (td.querySelector('input') as HTMLInputElement)?.value));
		expect(rows().map((r) => r.slice(1, 3))).toEqual([['120', '3'], ['11', '1'], ['0', '0']]);
		expect(q('[data-testid="billing-total"]').textContent).toContain('Partiel');
		await type(q<HTMLInputElement>('[aria-label="Tarif par ligne du rôle Léa (euros)"]'), '2,5');
		expect(doc().roles[0].lineRate).toBe(2.5);
		expect(rows()[0][4]).toMatch(/^7,50\s€$/);
		await type(projectField(), '1');
		expect(q('[data-testid="billing-total"]').textContent).not.toContain('Partiel');
		expect(q('[data-testid="billing-total"]').textContent).toMatch(/8,50\s€/);
	});
});

describe('export', () => {
	it.each<[string, () => Promise<unknown>, ExportResultNotice]>([
		['files', async () => ({ files: [{ path: '/o/x-cachets.pdf' }], directory: null }), { kind: 'success', message: 'Résumé des cachets exporté', files: ['/o/x-cachets.pdf'], directory: null }],
		['no file', async () => ({ files: [], directory: null }), { kind: 'success', message: 'Aucune donnée à exporter', files: [], directory: null }],
		['a failure', () => Promise.reject(new Error('Disque plein')), { kind: 'error', message: 'Disque plein', files: [], directory: null }]
	])('reports %s through the export notice', async (_name, run, expected) => {
		const shown: ExportResultNotice[] = [];
		const stop = exportToast.subscribe((r) => void (r && shown.push(r)));
		const err = vi.spyOn(console, 'error').mockImplementation(() => {});
		cachets.run = run;
		const button = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.includes('Exporter en PDF'))!;
		button.click();
		await settle();
		await new Promise((r) => setTimeout(r, 0));
		await settle();
		expect(shown).toEqual([expected]);
		stop();
		err.mockRestore();
	});
});
