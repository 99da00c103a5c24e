import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import EditorPage from './EditorPage.svelte';
import { makeDoc, role } from '../../document/fixtures/builders';
import { currentProject, loadProject } from '../../state/projectStore';
import { setUpHarness, tearDownHarness, type Harness } from '../testHarness';

let h: Harness;
let app: Record<string, unknown> | null = null;

function render(view: string, kind?: 'dubbing-kit') {
	const doc = makeDoc({ id: 'p1', roles: [role({ id: 'r1', sortOrder: 0 })] });
	if (kind) doc.metadata.kind = kind;
	loadProject(doc, { userPath: '/user/p1.rezeru', workingCopyPath: '/data/projects/p1.rezeru' });
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(EditorPage, { target: host, props: { id: 'p1', view } });
	flushSync();
	return host;
}

beforeEach(() => {
	h = setUpHarness();
	for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	tearDownHarness();
	vi.restoreAllMocks();
});

describe('editor page', () => {
	it('the band workspace shows the open project and Enter adds a phrase through the keyboard actions', () => {
		const host = render('edit');
		expect(host.querySelector('[data-testid="editor-project-name"]')?.textContent).toBe('Essai');
		document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
		flushSync();
		expect(get(currentProject)?.phrases.length).toBe(1);
		expect(host.querySelector('[data-testid="editor-phrase-count"]')?.textContent).toBe('1');
	});

	it.each([
		['dubbing', undefined, 'Doublage', true],
		['mix', undefined, 'Mixage', true],
		['mix', 'dubbing-kit' as const, 'Mixage', false]
	])('view %s (%s) shows the placeholder titled %s', (view, kind, title, backButton) => {
		const host = render(view, kind);
		const placeholder = host.querySelector('[data-testid="workspace-placeholder"]');
		expect(placeholder?.querySelector('h2')?.textContent).toBe(title);
		expect(host.querySelector('.editor-shell')?.classList.contains('editor-shell--hidden')).toBe(true);
		expect([...placeholder!.querySelectorAll('button')].some((b) => b.textContent === 'Retour à la bande rythmo')).toBe(backButton);
	});

	it('the workspace switch keeps the dubbing workspace disabled until it is part of the build', () => {
		const host = render('edit');
		(host.querySelector('.mode-trigger') as HTMLButtonElement).click();
		flushSync();
		const entry = host.querySelector('[data-workspace="dubbing"]') as HTMLButtonElement;
		expect(entry.disabled).toBe(true);
		expect(entry.textContent).toContain('À venir');
	});

	it('the route of a dubbing kit never writes "br" into its row, a full project does', async () => {
		h.rows.set('p1', { id: 'p1', name: 'Essai', path: '/user/p1.rezeru', kind: 'full', isCloud: false } as never);
		render('edit', 'dubbing-kit');
		await Promise.resolve();
		expect(h.rows.get('p1')?.workspace).toBeUndefined();
		unmount(app!);
		app = null;
		render('edit');
		await Promise.resolve();
		expect(h.rows.get('p1')?.workspace).toBe('br');
	});
});
