import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import EditorPage from './EditorPage.svelte';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import { currentProject, loadProject } from '../../state/projectStore';
import { setUpHarness, tearDownHarness, type Harness } from '../testHarness';
import { activeSidePanelTab } from '../../state/projectStore';
import { setSidePanelTab } from '../../state/panelStateOps';
import { registerSidePanelTab } from '../../panels/sidePanelTabs';
import { bandSelection, selectedBookmarkId } from '../../band/selection';
import { clearCommandBarItems, registerCommandBarItem, type CommandBarItem } from '../slots';
import { registerProjectReset } from '../../state/projectResets';
import { registerProjectSwitchGuard } from '../projectSwitchGuards';
import BarItemProbe from '../testing/BarItemProbe.svelte';
import type { ProjectDocument } from '../../document/types';
import { activeLoop, playheadTime, selectPhrase, selectedPhrase } from '../../state/projectStore';
import { publishFakeSharedVideo, unpublishSharedVideo } from '../../playback/testing/fakeSharedVideo';
import { registerEditorSlot } from '../slots';
import { provideInspectorWholeFormat } from '../../panels/inspector/wholeFormat';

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
	clearCommandBarItems();
	document.body.innerHTML = '';
	tearDownHarness();
	unpublishSharedVideo();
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

// A command bar item of another module: the probe, told which item it stands for.
const probe = (name: CommandBarItem) => async () => ({
	default: ((anchor: unknown, props: Record<string, unknown>) => (BarItemProbe as unknown as (a: unknown, p: unknown) => unknown)(anchor, { ...props, name })) as never
});
const barOrder = (root: Element) => [...root.querySelectorAll('[data-bar-item], .mode-trigger, .cb-export')].map((e) => e.getAttribute('data-bar-item') ?? e.className.split(' ')[0]);

describe('command bar places', () => {
	it('empty, the collaboration place takes no room; filled, each item sits at its place before the workspace switch', async () => {
		let host = render('edit');
		expect((host.querySelector('.cb-right > .cb-collab') as HTMLElement).hidden).toBe(true);
		unmount(app!);
		document.body.innerHTML = '';
		// Registered in any order, by three modules.
		registerCommandBarItem('cb-right', 'language-picker', probe('language-picker'));
		registerCommandBarItem('cb-collab', 'sync-indicator', probe('sync-indicator'));
		registerCommandBarItem('cb-right', 'inbox', probe('inbox'));
		registerCommandBarItem('cb-collab', 'presence-bar', probe('presence-bar'));
		host = render('edit');
		await vi.waitFor(() => expect(host.querySelectorAll('[data-bar-item]').length).toBe(4));
		const bar = host.querySelector('.command-bar .cb-right')!;
		expect((bar.querySelector('.cb-collab') as HTMLElement).hidden).toBe(false);
		expect([...bar.querySelectorAll('.cb-collab [data-bar-item]')].map((e) => e.getAttribute('data-bar-item'))).toEqual(['presence-bar', 'sync-indicator']);
		expect(barOrder(bar).filter((x) => x !== 'cb-export')).toEqual(['presence-bar', 'sync-indicator', 'inbox', 'language-picker', 'mode-trigger']);
		expect(bar.querySelector('[data-bar-item="language-picker"]')?.getAttribute('data-project')).toBe('p1');
		expect(bar.querySelector('[data-bar-item="language-picker"]')?.getAttribute('data-workspace')).toBe('br');
	});

	it("the workspace command bar offers only the inbox of the right place", async () => {
		registerCommandBarItem('cb-right', 'inbox', probe('inbox'));
		registerCommandBarItem('cb-right', 'language-picker', probe('language-picker'));
		const host = render('mix');
		const bar = host.querySelector('[data-testid="workspace-placeholder"] .cb-right')!;
		await vi.waitFor(() => expect(bar.querySelector('[data-bar-item="inbox"]')).not.toBeNull());
		expect(barOrder(bar)).toEqual(['inbox', 'mode-trigger', 'cb-export']);
	});
});

describe('activity rail', () => {
	const railKeys = (host: Element) => [...host.querySelectorAll('.activity-rail [data-indicator-key]')].map((b) => b.getAttribute('data-indicator-key'));

	it('shows only the tabs whose panel is registered, in the rail order; another tab counts as "Dialogues" and is not opened', () => {
		let host = render('edit');
		expect(railKeys(host)).toEqual(['dialogues', 'roles']);
		unmount(app!);
		document.body.innerHTML = '';
		registerSidePanelTab('history', async () => ({ default: BarItemProbe as never }));
		host = render('edit');
		expect(railKeys(host)).toEqual(['dialogues', 'roles', 'history']);
		setSidePanelTab('reperes');
		flushSync();
		expect(host.querySelector('.rail-btn--active')?.getAttribute('data-indicator-key')).toBe('dialogues');
		setSidePanelTab('roles');
		document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '3', code: 'Digit3', ctrlKey: true, bubbles: true, cancelable: true }));
		flushSync();
		expect(get(activeSidePanelTab)).toBe('roles');
	});
});

describe('per-project resets', () => {
	it('run once for each project shown and when the editor closes, never for an edit of the same project', () => {
		const seen: (string | null)[] = [];
		const off = registerProjectReset((doc) => seen.push(doc?.metadata.id ?? null));
		try {
			render('edit');
			document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
			flushSync();
			// A copy of the project holds the same phrase: only the reset empties the selection.
			const copy = structuredClone(get(currentProject)!) as ProjectDocument;
			bandSelection.set({ phraseIds: [copy.phrases[0].id] });
			selectedBookmarkId.set('b1');
			setSidePanelTab('roles');
			loadProject({ ...copy, metadata: { ...copy.metadata, id: 'p2' } });
			flushSync();
			expect(seen).toEqual(['p1', 'p2']);
			expect(bandSelection.isEmpty()).toBe(true);
			expect(get(selectedBookmarkId)).toBeNull();
			unmount(app!);
			app = null;
			expect(seen).toEqual(['p1', 'p2', null]);
		} finally {
			off();
		}
	});

	it('a module holding the exit keeps the editor open; letting it go goes home', async () => {
		let answer = false;
		const asked: unknown[] = [];
		const off = registerProjectSwitchGuard(async (next) => (asked.push(next), answer));
		try {
			const host = render('edit');
			const brand = host.querySelector('.cb-brand') as HTMLAnchorElement;
			brand.click();
			await vi.waitFor(() => expect(asked).toEqual([{ to: null }]));
			await Promise.resolve();
			expect(h.gotos).toEqual([]);
			answer = true;
			brand.click();
			await vi.waitFor(() => expect(h.gotos).toEqual(['/']));
		} finally {
			off();
		}
	});
});

const key = (init: KeyboardEventInit) => {
	document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
	flushSync();
};

describe('what the page installs for the band', () => {
	it('the active loop plays over: at its end the picture goes back to its start, until the page goes', () => {
		const { seeks } = publishFakeSharedVideo({ paused: false });
		render('edit');
		activeLoop.set({ id: 'l1', label: '', startTime: 10, endTime: 12, startTC: '', endTC: '', roleIds: [], autoNumber: 1 });
		playheadTime.set(11.96);
		playheadTime.set(12.001);
		expect(seeks).toEqual([10]);
		unmount(app!);
		app = null;
		activeLoop.set({ id: 'l1', label: '', startTime: 10, endTime: 12, startTC: '', endTC: '', roleIds: [], autoNumber: 1 });
		playheadTime.set(11);
		playheadTime.set(12.5);
		expect(seeks).toEqual([10]);
		activeLoop.set(null);
	});

	it('R after Enter gives the chosen role to the phrase just created, the one the inspector shows', async () => {
		registerEditorSlot('role-picker', () => import('../../timeline/RolePickerDialog.svelte'));
		const doc = makeDoc({ id: 'p1', roles: [role({ id: 'r1', name: 'LÉA', sortOrder: 0 }), role({ id: 'r2', name: 'MARC', sortOrder: 1 })], phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 2 })] });
		loadProject(doc, { userPath: '/user/p1.rezeru', workingCopyPath: '/data/projects/p1.rezeru' });
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(EditorPage, { target: host, props: { id: 'p1', view: 'edit' } });
		flushSync();
		// The list picks "a" (its multi-selection and the selected phrase), then Enter adds one.
		bandSelection.set({ phraseIds: ['a'] });
		selectPhrase('a');
		playheadTime.set(5);
		key({ key: 'Enter', code: 'Enter' });
		const created = get(selectedPhrase)!;
		expect(created.id).not.toBe('a');
		expect([...get(bandSelection).phraseIds]).toEqual([]);
		key({ key: 'r', code: 'KeyR' });
		const marc = await vi.waitFor(() => {
			const b = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent?.includes('MARC')) as HTMLButtonElement | undefined;
			expect(b).toBeTruthy();
			return b!;
		});
		marc.click();
		flushSync();
		const phrases = get(currentProject)!.phrases;
		expect(phrases.find((p) => p.id === created.id)?.roleId).toBe('r2');
		expect(phrases.find((p) => p.id === 'a')?.roleId).toBe('r1');
		expect(document.querySelector('[role="option"]')).toBeNull();
	});

	it('Ctrl+B, I and U style the selected phrase through the inspector when it is there, else themselves', () => {
		const doc = makeDoc({ id: 'p1', roles: [role({ id: 'r1', sortOrder: 0 })], phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 2, text: 'Oui' })] });
		loadProject(doc, { userPath: '/user/p1.rezeru', workingCopyPath: '/data/projects/p1.rezeru' });
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(EditorPage, { target: host, props: { id: 'p1', view: 'edit' } });
		flushSync();
		selectPhrase('a');
		key({ key: 'b', code: 'KeyB', ctrlKey: true });
		expect(get(currentProject)!.phrases[0].formatting?.isBold).toBe(true);
		const asked: string[] = [];
		const off = provideInspectorWholeFormat((id, style) => (asked.push(`${id}:${style}`), true));
		try {
			key({ key: 'i', code: 'KeyI', ctrlKey: true });
			key({ key: 'u', code: 'KeyU', ctrlKey: true });
		} finally {
			off();
		}
		expect(asked).toEqual(['a:italic', 'a:underline']);
	});
});

describe('Escape with a menu of the page open', () => {
	it('closes the workspace switch and leaves the picture where it is; with nothing open it stops', () => {
		const host = render('edit');
		const { seeks } = publishFakeSharedVideo({ paused: true });
		(host.querySelector('.mode-trigger') as HTMLButtonElement).click();
		flushSync();
		expect(host.querySelector('[role="menu"][aria-label="Modes de travail"]')).not.toBeNull();
		key({ key: 'Escape', code: 'Escape' });
		expect(host.querySelector('[role="menu"][aria-label="Modes de travail"]')).toBeNull();
		expect(seeks).toEqual([]);
		key({ key: 'Escape', code: 'Escape' });
		expect(seeks).toEqual([0]);
	});
});
