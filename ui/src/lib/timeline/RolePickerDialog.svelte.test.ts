import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, role } from '$lib/document/fixtures/builders';
import { bandSelection } from '$lib/band/selection';
import { activeRole } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import RolePickerDialog from './RolePickerDialog.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

function render() {
	open(
		makeDoc({
			roles: [role({ id: 'al', name: 'Alice' }), role({ id: 'bo', name: 'Bob' }), role({ id: 'va', name: 'Valérie' })],
			phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, roleId: 'bo' }), phrase({ id: 'b', startTime: 3, endTime: 4, roleId: 'bo' })]
		})
	);
	bandSelection.set({ phraseIds: ['a', 'b'] });
	let closed = 0;
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(RolePickerDialog, { target: host, props: { open: true, onClose: () => closed++ } });
	flushSync();
	const input = host.querySelector('input') as HTMLInputElement;
	const key = (k: string) => {
		input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
		flushSync();
	};
	const type = (text: string) => {
		input.value = text;
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
	};
	return { host, key, type, closed: () => closed };
}

describe('role picker', () => {
	it('finds Alice and Valérie for "AL" and applies the chosen role to the selection', () => {
		const { host, key, type, closed } = render();
		expect(host.textContent).toContain('Appliquer à 2 répliques');
		type('AL');
		expect([...host.querySelectorAll('.tl-role-name')].map((n) => n.textContent)).toEqual(['Alice', 'Valérie']);
		key('ArrowDown');
		key('ArrowDown');
		key('Enter');
		expect(get(activeRole)?.id).toBe('va');
		expect(doc().phrases.map((p) => p.roleId)).toEqual(['va', 'va']);
		expect(closed()).toBe(1);
	});

	it('says when nothing matches', () => {
		const { host, type } = render();
		type('zz');
		expect(host.textContent).toContain('Aucun rôle trouvé.');
	});
});
