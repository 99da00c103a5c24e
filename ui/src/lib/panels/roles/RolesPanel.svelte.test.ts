import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, role } from '../../document/fixtures/builders';
import { undo } from '../../state/project';
import { doc, open } from '../../state/testing';
import { resetPanelPorts } from '../ports';
import RolesPanel from './RolesPanel.svelte';

let app: Record<string, unknown> | null = null;
let host: HTMLElement;

function render() {
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(RolesPanel, { target: host, props: {} });
	flushSync();
}
const button = (name: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) as HTMLButtonElement;

beforeEach(() => {
	vi.useFakeTimers();
	resetPanelPorts();
	const d = makeDoc({
		roles: [role({ id: 'a', name: 'PAUL', sortOrder: 0, categoryId: 'main' }), role({ id: 'b', name: 'ANNE', sortOrder: 1, categoryId: 'main' }), role({ id: 'c', name: 'LÉO', sortOrder: 2, categoryId: 'deleted' })]
	});
	d.roleCategories = [{ id: 'main', name: 'Principaux', sortOrder: 0 }];
	open(d);
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	vi.useRealTimers();
});

describe('the Rôles tab', () => {
	it('lists a role of a deleted category under "Sans catégorie" and adds new roles with the cycling colours', () => {
		render();
		const headers = [...host.querySelectorAll('.rp-toggle')].map((b) => b.textContent?.trim());
		expect(headers).toEqual(['Principaux', 'Sans catégorie']);
		expect(host.querySelector('[data-group="__uncategorized__"] [data-role-id="c"]')).not.toBeNull();
		button('Nouveau rôle').click();
		flushSync();
		expect(doc().roles.at(-1)).toMatchObject({ name: 'NOUVEAU', color: '#F97316', sortOrder: 3 });
		expect(host.querySelector('[data-testid="roles-count"]')?.textContent).toBe('4 rôles');
	});

	it('Alt+ArrowDown moves a role inside its group and announces it', async () => {
		render();
		const handle = host.querySelector('[aria-label="Déplacer PAUL"]') as HTMLElement;
		handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', altKey: true, bubbles: true }));
		await vi.runAllTimersAsync();
		flushSync();
		expect([...doc().roles].sort((x, y) => x.sortOrder - y.sortOrder).map((r) => r.id)).toEqual(['b', 'a', 'c']);
		expect(host.querySelector('[data-testid="roles-announcement"]')?.textContent).toBe('PAUL déplacé en position 2 sur 3');
		// ANNE is now last of its group: no move across into "Sans catégorie".
		(host.querySelector('[aria-label="Déplacer PAUL"]') as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', altKey: true, bubbles: true }));
		flushSync();
		expect([...doc().roles].sort((x, y) => x.sortOrder - y.sortOrder).map((r) => r.id)).toEqual(['b', 'a', 'c']);
	});

	it('a name is written upper-cased 200 ms after typing; a blank name keeps the old one', () => {
		render();
		const field = host.querySelector('[data-role-id="a"] [aria-label="Nom du rôle"]') as HTMLInputElement;
		field.value = 'pierre';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		vi.advanceTimersByTime(200);
		expect(doc().roles.find((r) => r.id === 'a')?.name).toBe('PIERRE');
		field.value = '   ';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		field.dispatchEvent(new FocusEvent('blur'));
		vi.advanceTimersByTime(500);
		expect(doc().roles.find((r) => r.id === 'a')?.name).toBe('PIERRE');
	});

	it('"Personnalisé" is the shared colour picker: its changes make one undo step and its pop-over keeps the grid open', async () => {
		render();
		const card = () => host.querySelector('[data-role-id="a"]') as HTMLElement;
		(card().querySelector('[aria-label="Changer la couleur"]') as HTMLButtonElement).click();
		flushSync();
		(card().querySelector('[aria-label="Couleur personnalisée"]') as HTMLButtonElement).click();
		await vi.runAllTimersAsync();
		flushSync();
		const hex = document.querySelector('[data-testid="color-picker-popover"] [aria-label="Code hexadécimal de la couleur"]') as HTMLInputElement;
		expect(hex).not.toBeNull();
		// A press inside the pop-over (outside the card in the page) does not close the grid.
		hex.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
		flushSync();
		expect(card().querySelector('.rc-presets')).not.toBeNull();
		const before = doc().roles.find((r) => r.id === 'a')?.color;
		for (const value of ['#123456', '#abcdef']) {
			hex.value = value;
			hex.dispatchEvent(new Event('input', { bubbles: true }));
			hex.dispatchEvent(new Event('change', { bubbles: true }));
			flushSync();
		}
		expect(doc().roles.find((r) => r.id === 'a')?.color).toBe('#ABCDEF');
		undo();
		expect(doc().roles.find((r) => r.id === 'a')?.color).toBe(before);
		document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
		flushSync();
		expect(card().querySelector('.rc-presets')).toBeNull();
	});
});
