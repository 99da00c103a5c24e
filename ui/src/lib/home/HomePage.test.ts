import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { MemoryFs } from '../testing/memoryFs';
import { cachedProjects, splashPayloadApplied } from '../shell/session';
import { testing as externalOpenTesting } from '../shell/externalOpen';
import { readable } from 'svelte/store';
import { DEFAULT_SHELL_PREFERENCES, setShellPorts, testing as shellPortsTesting } from '../shell/ports';
import { preferencesLoaded, testing as preferencesTesting } from '../state/preferences';
import { testing as backgroundTesting } from './background';
import { estimateFirstBatch } from './firstBatch';
import { testing as homePortsTesting } from './ports';
import { useLocalHome } from './testing/localHome';
import { seriesService } from './seriesService';
import { thumbnailSrcCache } from './thumbnails';
import { brokenProjects, gridFitMemory, seriesHome } from './stores';
import HomePage from './components/HomePage.svelte';

const iso = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
// Each test here mounts the whole home page: under a second alone, several on a loaded 2-core
// machine.
vi.setConfig({ testTimeout: 30_000 });

const dbRow = (id: string, name: string, minutesAgo: number, extra: Record<string, unknown> = {}) => ({
	id,
	name,
	path: `/p/${id}.rezeru`,
	app_data_path: `/app/${id}.rezeru`,
	last_opened: iso(minutesAgo),
	duration: null,
	tracks_count: 1,
	video_path: null,
	status: null,
	parent_id: null,
	type: 'br',
	is_cloud: 0,
	created_at: iso(1000),
	updated_at: iso(1000),
	...extra
});

const rows = [
	dbRow('a', 'Alpha', 1, { status: 'doublage' }),
	dbRow('b', 'Bravo', 2, { parent_id: 's1' }),
	dbRow('c', 'Charlie', 3, { status: 'termine' }),
	dbRow('gone', 'Disparu', 4)
];

let target: HTMLElement;
let app: ReturnType<typeof mount> | null = null;

async function settle() {
	for (let i = 0; i < 20; i++) {
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
	}
}

const cardNames = () => [...target.querySelectorAll('[data-testid="project-card-name"]')].map((e) => e.textContent);
const folderNames = () => [...target.querySelectorAll('[data-testid="series-folder"] h3')].map((e) => e.textContent);
const text = (sel: string) => (target.querySelector(sel)?.textContent ?? '').replace(/\s+/g, ' ');
function type(text: string) {
	const input = target.querySelector<HTMLInputElement>('[data-testid="home-search"]')!;
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
	preferencesTesting.reset();
	homePortsTesting.reset();
	useLocalHome();
	backgroundTesting.reset();
	externalOpenTesting.reset();
	cachedProjects.set([]);
	splashPayloadApplied.set(false);
	brokenProjects.set({});
	gridFitMemory.fit = null;
	seriesHome.set({ items: [], loaded: false });
	const fs = new MemoryFs(['/data/series']);
	fs.put('/data/series/s1.json', JSON.stringify({ version: '1.0.0', id: 's1', name: 'Ma série', createdAt: '', updatedAt: '', roles: [], customSigns: [] }));
	seriesService.setDeps({ fs, appDataDir: async () => '/data' });
	mockIPC((cmd, args) => {
		if (cmd === 'plugin:sql|load') return 'sqlite:projects.db';
		if (cmd === 'plugin:sql|select') return rows;
		if (cmd === 'plugin:fs|exists') return args.path !== '/p/gone.rezeru';
		if (cmd === 'plugin:path|resolve_directory') return '/home/u';
		if (cmd === 'consume_pending_open_files') return [];
		if (cmd === 'get_or_generate_thumbnail') throw 'not cached';
		return null;
	});
	preferencesLoaded.set(true);
	shellPortsTesting.reset();
	setShellPorts({ preferences: { values: readable({ ...DEFAULT_SHELL_PREFERENCES, reducedMotionOverride: 'on' as const }) } });
	target = document.createElement('div');
	document.body.appendChild(target);
});

afterEach(() => {
	if (app) unmount(app);
	app = null;
	target.remove();
	clearMocks();
});

describe('home page', () => {
	it('lists the rows and series, marks a missing file, and narrows by search and status', async () => {
		app = mount(HomePage, { target });
		await settle();
		expect(folderNames()).toEqual(['Ma série']);
		expect(cardNames()).toEqual(['Alpha', 'Charlie', 'Disparu']);
		const gone = target.querySelector('[data-project-id="gone"] [data-testid="project-broken"]');
		expect(gone?.textContent).toContain('Fichier introuvable');
		// The missing file is not counted.
		expect(target.querySelector('[data-testid="home-count"]')?.textContent).toBe('3');

		type('bra');
		await settle();
		expect(cardNames()).toEqual(['Bravo']);
		expect(text('[data-testid="home-results"]')).toContain('1 projet trouvé');

		type('');
		await settle();
		target.querySelector<HTMLButtonElement>('[data-testid="status-filter"] [data-status="termine"]')!.click();
		await settle();
		expect(cardNames()).toEqual(['Charlie']);
		expect(folderNames()).toEqual([]);
	});

	it.each([
		{ what: "a card's menu", button: '[data-project-id="a"] [data-testid="project-menu-button"]', item: 'Dupliquer' },
		{ what: "a folder's menu", button: '[data-testid="series-folder"] [data-testid="series-actions-menu"]', item: 'Renommer la série…' }
	])('$what opens at the first click, though it is only made then', async ({ button, item }) => {
		app = mount(HomePage, { target });
		await settle();
		target.querySelector<HTMLButtonElement>(button)!.click();
		await settle();
		const items = [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent?.trim());
		expect(items).toContain(item);
		// The folder stays closed: the click was the menu's.
		expect(target.querySelector('[data-testid="home-title"]')?.textContent).toBe('Tous les projets');
	});

	// One menu serves the whole grid: each right click must fill it with the entries of what is
	// under the pointer, not of the card clicked before, and give the focus back to that card.
	it.each([
		{ what: 'a card', at: '[data-project-id="c"]', has: 'Dupliquer', lacks: 'Ouvrir la série', focus: '[data-project-id="c"]' },
		{ what: "a card's name", at: '[data-project-id="a"] [data-testid="project-card-name"]', has: 'Dupliquer', lacks: 'Ouvrir la série', focus: '[data-project-id="a"]' },
		{ what: 'a folder', at: '[data-testid="series-folder"]', has: 'Ouvrir la série', lacks: 'Dupliquer', focus: '[data-testid="series-folder"]' }
	])('a right click on $what opens its own menu in the grid and the focus comes back to it', async ({ at, has, lacks, focus }) => {
		app = mount(HomePage, { target });
		await settle();
		const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent?.trim());
		// A first menu on another element, closed, so that the one under test must replace its entries.
		const other = at.includes('series-folder') ? '[data-project-id="a"]' : '[data-testid="series-folder"]';
		target.querySelector(other)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
		await settle();
		document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await settle();
		expect(menuItems()).toEqual([]);

		const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
		target.querySelector(at)!.dispatchEvent(ev);
		await settle();
		expect(ev.defaultPrevented).toBe(true);
		expect(menuItems()).toContain(has);
		expect(menuItems()).not.toContain(lacks);
		document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await settle();
		await vi.waitFor(() => expect(menuItems()).toEqual([]), { timeout: 20_000 });
		expect(document.activeElement).toBe(target.querySelector(focus));
	});

	it('a right click in the grid outside any card opens no menu and leaves the event alone', async () => {
		app = mount(HomePage, { target });
		await settle();
		const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
		target.querySelector('[data-testid="home-grid"]')!.dispatchEvent(ev);
		await settle();
		expect(ev.defaultPrevented).toBe(false);
		expect(document.querySelectorAll('[role="menuitem"]').length).toBe(0);
	});

	it('enters a series from its folder and shows its episodes only', async () => {
		app = mount(HomePage, { target });
		await settle();
		target.querySelector<HTMLElement>('[data-testid="series-folder"]')!.click();
		await settle();
		expect(target.querySelector('[data-testid="home-title"]')?.textContent).toBe('Ma série');
		expect(cardNames()).toEqual(['Bravo']);
		expect(text('.main')).toContain('Série · Tous les épisodes · 1 épisode');
	});
});

describe('home page with a large library', () => {
	it('draws a screenful of cards first, then the rest of the library', async () => {
		// A first showing in this window (no grid measured yet): the window's worth of cards, and a
		// library a little larger than that.
		const windowsWorth = estimateFirstBatch({ width: window.innerWidth, height: window.innerHeight, uiScale: 1, homeScale: 1 });
		const count = windowsWorth + 12;
		const many = Array.from({ length: count }, (_, i) => dbRow(`m${i}`, `Projet ${i}`, i + 1));
		mockIPC((cmd) => {
			if (cmd === 'plugin:sql|load') return 'sqlite:projects.db';
			if (cmd === 'plugin:sql|select') return many;
			if (cmd === 'plugin:fs|exists') return true;
			if (cmd === 'plugin:path|resolve_directory') return '/home/u';
			if (cmd === 'consume_pending_open_files') return [];
			if (cmd === 'get_or_generate_thumbnail') throw 'not cached';
			return null;
		});
		cachedProjects.set(many.map((r) => ({ ...r, lastOpened: new Date(r.last_opened), appDataPath: r.app_data_path })) as never);
		app = mount(HomePage, { target });
		flushSync();
		const drawn = () => target.querySelectorAll('[data-testid="home-grid"] > *').length;
		expect(drawn()).toBe(windowsWorth);
		await settle();
		// The folder of "Ma série" and every project, once the later batches have come.
		await vi.waitFor(
			() => {
				flushSync();
				expect(drawn()).toBe(count + 1);
			},
			{ timeout: 20_000 }
		);
		expect(cardNames().slice(0, 2)).toEqual(['Projet 0', 'Projet 1']);
		expect(cardNames().at(-1)).toBe(`Projet ${count - 1}`);
	});
});

describe('home page first frame', () => {
	it('draws the cards with their placeholders before any thumbnail request or file check, which follow that frame', async () => {
		const sent: string[] = [];
		mockIPC((cmd, args) => {
			sent.push(cmd);
			if (cmd === 'plugin:sql|load') return 'sqlite:projects.db';
			if (cmd === 'plugin:sql|select') return rows;
			if (cmd === 'plugin:fs|exists') return args.path !== '/p/gone.rezeru';
			if (cmd === 'plugin:path|resolve_directory') return '/home/u';
			if (cmd === 'consume_pending_open_files') return [];
			if (cmd === 'get_or_generate_thumbnail') throw 'not cached';
			return null;
		});
		cachedProjects.set(rows.map((r) => ({ ...r, lastOpened: new Date(r.last_opened), appDataPath: r.app_data_path })) as never);
		app = mount(HomePage, { target });
		flushSync();
		await Promise.resolve();
		expect(cardNames()).toContain('Disparu');
		expect(target.querySelectorAll('[data-testid="project-thumbnail"] .skeleton').length).toBeGreaterThan(0);
		expect(sent.filter((c) => c === 'get_or_generate_thumbnail' || c === 'plugin:fs|exists')).toEqual([]);

		await settle();
		await vi.waitFor(
			() => {
				flushSync();
				expect(sent).toContain('get_or_generate_thumbnail');
				expect(target.querySelectorAll('[data-testid="project-thumbnail"] .skeleton').length).toBe(0);
			},
			{ timeout: 20_000 }
		);
		expect(target.querySelectorAll('[data-testid="thumbnail-fallback"]').length).toBeGreaterThan(0);
		expect(target.querySelector('[data-project-id="gone"] [data-testid="project-broken"]')?.textContent).toContain('Fichier introuvable');
	});
});

describe('home page folder mosaic', () => {
	it('draws its thumbnails still in the first frame, a shown image kept, then live ones that ask for the rest, with the actions button', async () => {
		const asked: string[] = [];
		const episodes = [dbRow('e1', 'Épisode 1', 1, { parent_id: 's1', video_path: '/v/e1.mp4' }), dbRow('e2', 'Épisode 2', 2, { parent_id: 's1' })];
		mockIPC((cmd, args) => {
			if (cmd === 'plugin:sql|load') return 'sqlite:projects.db';
			if (cmd === 'plugin:sql|select') return episodes;
			if (cmd === 'plugin:fs|exists') return true;
			if (cmd === 'plugin:path|resolve_directory') return '/home/u';
			if (cmd === 'consume_pending_open_files') return [];
			if (cmd === 'get_or_generate_thumbnail') {
				asked.push(String(args.projectId));
				throw 'not cached';
			}
			return null;
		});
		const series = { version: '1.0.0', id: 's1', name: 'Ma série', createdAt: '', updatedAt: '', roles: [], customSigns: [] };
		seriesHome.set({ items: [series], loaded: true });
		thumbnailSrcCache.remember('e1', { videoPath: '/v/e1.mp4', refresh: 0, src: 'velmaris-media://e1.jpg?v=0' });
		cachedProjects.set(episodes.map((r) => ({ ...r, lastOpened: new Date(r.last_opened), appDataPath: r.app_data_path, videoPath: r.video_path, seriesId: r.parent_id })) as never);
		app = mount(HomePage, { target });
		flushSync();
		const mosaic = () => target.querySelector('[data-testid="series-folder"] .mosaic')!;
		const shown = () =>
			[...mosaic().querySelectorAll<HTMLElement>('[data-testid="project-thumbnail"]')].map((t) =>
				t.classList.contains('tile')
					? `still ${t.style.backgroundImage || 'skeleton'}`
					: (t.querySelector('img')?.getAttribute('src') ?? (t.querySelector('.skeleton') ? 'skeleton' : 'fallback'))
			);
		// The first frame: one plain box per thumbnail, the image already shown kept.
		expect(shown()).toEqual(['still url("velmaris-media://e1.jpg?v=0")', 'still skeleton']);
		expect(target.querySelector('[data-testid="series-actions-menu"]')).toBeNull();

		await settle();
		await vi.waitFor(
			() => {
				flushSync();
				expect(shown()).toEqual(['velmaris-media://e1.jpg?v=0', 'fallback']);
			},
			{ timeout: 20_000 }
		);
		expect(asked).toEqual(['e2']);
		expect(target.querySelector('[data-testid="series-actions-menu"]')).not.toBeNull();
		thumbnailSrcCache.clear();
	});
});

describe('home page indicators', () => {
	it('the status indicator follows the pressed status, tinted with its colour, and the sidebar one the workspace', async () => {
		app = mount(HomePage, { target });
		await settle();
		const indicator = () => target.querySelector<HTMLElement>('[data-testid="status-filter"] [data-testid="sliding-indicator"]')!;
		expect(indicator().dataset.for).toBe('all');
		expect(indicator().style.getPropertyValue('--ind')).toBe('var(--vm-accent)');
		target.querySelector<HTMLButtonElement>('[data-testid="status-filter"] [data-status="termine"]')!.click();
		await settle();
		expect(indicator().dataset.for).toBe('termine');
		expect(indicator().style.getPropertyValue('--ind')).toBe('#8b93a7');
		// Reduced motion (this suite's setting): the indicator jumps.
		expect(indicator().style.transitionDuration).toBe('0s');
		const sidebar = target.querySelector<HTMLElement>('[data-testid="home-sidebar"] [data-testid="sliding-indicator"]')!;
		expect(sidebar.dataset.for).toBe('all');
	});
});

describe('home page keyboard and bulk removal', () => {
	it('Ctrl+A selects the cards, Delete asks with the wording of what leaves the device, and confirming removes them', async () => {
		const removed: string[] = [];
		homePortsTesting.setPorts({ editor: { deleteProjectCompletely: async (r) => void removed.push(r.id) } });
		app = mount(HomePage, { target });
		await settle();
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
		await settle();
		expect(text('[data-testid="selection-bar"]')).toContain('3 projets sélectionnés');
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
		await settle();
		const dialog = document.querySelector('[data-testid="bulk-remove-dialog"]');
		expect(dialog?.textContent).toContain(
			"Les fichiers d'origine restent intacts, mais leurs prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil."
		);
		document.querySelector<HTMLButtonElement>('[data-testid="confirm-button"]')!.click();
		await settle();
		expect(removed.sort()).toEqual(['a', 'c', 'gone']);
	});
});
