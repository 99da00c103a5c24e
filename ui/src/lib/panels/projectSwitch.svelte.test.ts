// The panels' part of the editor's per-project resets: what a panel shows for one project never
// carries over to the next, even when both hold phrases of the same ids (a copy of a project).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, phrase, role } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { loadProject } from '../state/project';
import { selectPhrase } from '../state/navigation';
import { open } from '../state/testing';
import { runProjectResets } from '../state/projectResets';
import { testing as panelPortsTesting } from './ports';
import Inspector from './inspector/Inspector.svelte';
import RolesPanel from './roles/RolesPanel.svelte';

let app: Record<string, unknown> | null = null;
let host: HTMLElement;

function render(component: typeof Inspector | typeof RolesPanel) {
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(component, { target: host, props: {} });
	flushSync();
}

const project = (id: string, text: string, roles: string[]) => {
	const d = makeDoc({
		id,
		phrases: [phrase({ id: 'p1', startTime: 1, endTime: 3, text, roleId: 'r0' })],
		roles: roles.map((name, i) => role({ id: `r${i}`, name, sortOrder: i })),
		totalDuration: 30
	});
	d.timeline.selectedPhraseId = 'p1';
	return d;
};

/** What the editor does when it shows another project: the store holds it, then the resets run. */
function show(d: ProjectDocument) {
	loadProject(d);
	runProjectResets(d);
	flushSync();
}

beforeEach(() => {
	panelPortsTesting.reset();
	open(project('pa', 'Bonjour', ['PAUL', 'ALICE', 'VALÉRIE']));
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
});

describe('another project shown', () => {
	it('the inspector shows the next project’s phrase of the same id, not an empty field', () => {
		render(Inspector);
		selectPhrase('p1');
		flushSync();
		const area = () => host.querySelector('[role="textbox"]') as HTMLElement;
		expect(area().textContent).toBe('Bonjour');
		show(project('pb', 'Salut', ['PAUL']));
		expect(area().textContent).toBe('Salut');
	});

	it('the Rôles tab starts without the previous search', () => {
		render(RolesPanel);
		const field = host.querySelector('input[type="search"]') as HTMLInputElement;
		field.value = 'al';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect([...host.querySelectorAll('[data-role-id]')].map((e) => e.getAttribute('data-role-id'))).toEqual(['r1', 'r2']);
		show(project('pb', 'Salut', ['PAUL', 'ALAIN']));
		expect(field.value).toBe('');
		expect([...host.querySelectorAll('[data-role-id]')].map((e) => e.getAttribute('data-role-id'))).toEqual(['r0', 'r1']);
	});
});
