import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, role } from '../../document/fixtures/builders';
import { undo } from '../../state/project';
import { doc, open } from '../../state/testing';
import { testing as panelPortsTesting } from '../ports';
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
	panelPortsTesting.reset();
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
	vi.restoreAllMocks();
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

	it('a category dragged by its handle: over another category it moves, over "Sans catégorie" it is refused, Escape puts it back', async () => {
		const d = makeDoc({
			roles: [role({ id: 'a', name: 'PAUL', sortOrder: 0, categoryId: 'main' }), role({ id: 'b', name: 'ANNE', sortOrder: 1, categoryId: 'side' }), role({ id: 'c', name: 'LÉO', sortOrder: 2 })]
		});
		d.roleCategories = [
			{ id: 'main', name: 'Principaux', sortOrder: 0 },
			{ id: 'side', name: 'Secondaires', sortOrder: 1 }
		];
		open(d);
		render();
		const group = (key: string) => host.querySelector(`[data-group="${key}"]`) as HTMLElement;
		// Each group is 100 px high, stacked in display order.
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
			const i = [...host.querySelectorAll('[data-group]')].indexOf(this);
			return { top: i * 100, bottom: i * 100 + 100, height: 100, left: 0, right: 200, width: 200, x: 0, y: i * 100, toJSON: () => ({}) } as DOMRect;
		});
		// The groups' 160 ms slide: a finished animation at once (happy-dom rejects cancelled ones unhandled).
		vi.spyOn(HTMLElement.prototype, 'animate').mockImplementation(
			() => ({ playState: 'finished', cancel: () => {}, finish: () => {}, onfinish: null, effect: null, currentTime: 0 }) as unknown as Animation
		);
		let under: Element | null = null;
		vi.spyOn(document, 'elementFromPoint').mockImplementation(() => under);
		const headers = () => [...host.querySelectorAll('.rp-toggle')].map((b) => b.textContent?.trim());
		const handle = () => host.querySelector('[aria-label="Déplacer la catégorie Secondaires"]') as HTMLElement;
		const move = (over: string, y: number) => {
			under = group(over);
			window.dispatchEvent(new PointerEvent('pointermove', { clientX: 10, clientY: y }));
			flushSync();
		};

		// Over the uncategorised group: refused, nothing moves.
		handle().dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientY: 150, bubbles: true }));
		move('__uncategorized__', 260);
		expect(document.documentElement.classList.contains('roles-drop-blocked')).toBe(true);
		expect(headers()).toEqual(['Principaux', 'Secondaires', 'Sans catégorie']);
		// Over "Principaux", above its middle: it moves there at once; Escape puts it back.
		move('main', 40);
		expect(document.documentElement.classList.contains('roles-drop-blocked')).toBe(false);
		expect(headers()).toEqual(['Secondaires', 'Principaux', 'Sans catégorie']);
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
		flushSync();
		expect(headers()).toEqual(['Principaux', 'Secondaires', 'Sans catégorie']);
		expect(d.roleCategories.map((c) => c.id)).toEqual(['main', 'side']);

		// Again, released over "Principaux": the new order is written and announced.
		handle().dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientY: 150, bubbles: true }));
		move('main', 40);
		window.dispatchEvent(new PointerEvent('pointerup', {}));
		await vi.runAllTimersAsync();
		flushSync();
		expect([...(doc().roleCategories ?? [])].sort((x, y) => x.sortOrder - y.sortOrder).map((c) => c.id)).toEqual(['side', 'main']);
		expect(host.querySelector('[data-testid="roles-announcement"]')?.textContent).toBe('Catégorie Secondaires déplacée en position 1 sur 2');
		expect(headers()).toEqual(['Secondaires', 'Principaux', 'Sans catégorie']);
	});
});
