import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { buildMenus, findItem, recentItems, type MenuProps } from './menuModel';
import {
	archiveDestination,
	archiveFileName,
	checkForUpdates,
	copyDiagnostics,
	createProjectNamed,
	diagnosticsText,
	openProjectFileFromMenu,
	testing as menuOperationsTesting
} from './operations';
import { DATA, registerProject, settle, setUpHarness, tearDownHarness, type Harness } from '../testHarness';
import { externalOpenState, testing as externalOpenTesting } from '../../shell/externalOpen';
import { setShellPorts, testing as shellPortsTesting } from '../../shell/ports';
import { setEditorPorts, testing as editorPortsTesting } from '../ports';
import { serialiseProject } from '../../document/serialise';
import { currentProject, projectAutoPersist } from '../../state/project';

const props = (over: Partial<MenuProps> = {}): MenuProps => ({
	adaptationActive: false,
	isDirty: false,
	readOnly: false,
	isPreview: false,
	isCloudProject: false,
	recentProjects: [],
	canOpenExportHistory: false,
	canGenerateProxy: false,
	canUndo: false,
	canRedo: false,
	canSelectAll: false,
	canDuplicateLine: false,
	showBookmarks: true,
	bandShiftActive: false,
	isFullscreen: false,
	panels: { sidePanel: true, video: true, inspector: true, timeline: true },
	shortcut: (a) => (a === 'save' ? 'Ctrl+S' : ''),
	...over
});

const enabled = (p: MenuProps, id: string) => {
	const item = findItem(buildMenus(p), id);
	return item && item.kind !== 'separator' && item.kind !== 'submenu' ? item.enabled : null;
};

describe('menu items', () => {
	it('recent projects list five of six, and a disabled placeholder when none', () => {
		const six = Array.from({ length: 6 }, (_, i) => ({ id: `p${i}`, name: `Projet ${i}`, path: '' }));
		expect(recentItems(six).map((i) => (i.kind === 'item' ? i.label : ''))).toEqual(['Projet 0', 'Projet 1', 'Projet 2', 'Projet 3', 'Projet 4']);
		expect(recentItems([])).toEqual([{ kind: 'item', id: 'recent:none', label: 'Aucun projet récent', shortcut: '', enabled: false }]);
	});

	it.each([
		['save, clean', {}, 'save', false],
		['save, dirty', { isDirty: true }, 'save', true],
		['save, dirty but read-only', { isDirty: true, readOnly: true }, 'save', false],
		['PDF import in preview', { isPreview: true }, 'importPdf', false],
		['replace with adaptation active', { adaptationActive: true }, 'replace', false],
		['the last visible panel', { panels: { sidePanel: false, video: false, inspector: false, timeline: true } }, 'panel:timeline', false],
		['show all panels with all visible', {}, 'showAllPanels', false]
	] as const)('%s', (_name, over, id, expected) => {
		expect(enabled(props(over as Partial<MenuProps>), id)).toBe(expected);
	});

	it('items carry the shortcut of their action; a cloud project has no "Rendre collaboratif"', () => {
		expect(findItem(buildMenus(props()), 'save')).toMatchObject({ shortcut: 'Ctrl+S' });
		expect(findItem(buildMenus(props({ isCloudProject: true })), 'makeCollaborative')).toBeNull();
	});
});

describe('archive names', () => {
	it.each([
		['Épisode 12 : final !', 'pisode_12_final_'],
		['?!:;', 'projet'],
		['  Ep 1  ', 'Ep_1']
	])('%s proposes %s.zododaraz', (name, expected) => {
		expect(archiveFileName(name)).toBe(expected);
	});

	it('importing Ep1.ZODODARAZ twice into one folder makes Ep1 then Ep1_2', async () => {
		const taken = new Set<string>();
		const exists = async (p: string) => taken.has(p);
		const first = await archiveDestination('/docs', '/dl/Ep1.ZODODARAZ', exists);
		taken.add(first);
		expect([first, await archiveDestination('/docs', '/dl/Ep1.ZODODARAZ', exists)]).toEqual(['/docs/Ep1', '/docs/Ep1_2']);
	});
});

describe('diagnostics', () => {
	const info = { version: '1.10.0-beta.2', platform: 'linux', osVersion: '6.1', arch: 'x86_64', now: new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)) };
	it.each([
		['a log of five lines', 'a\nb\nc\nd\ne', ['a', 'b', 'c', 'd', 'e']],
		['no log file', null, ['(aucun log disponible)']]
	])('%s', (_name, log, tail) => {
		const lines = diagnosticsText(info, log).split('\n');
		expect(lines.slice(0, 4)).toEqual(['Velmaris 1.10.0-beta.2 (beta)', 'linux 6.1 · x86_64', 'Généré : 2026-01-02T03:04:05.006Z', '─'.repeat(30)]);
		expect(lines.slice(4)).toEqual(tail);
	});

	it('keeps the last 200 lines of a long log', () => {
		const log = Array.from({ length: 250 }, (_, i) => `l${i}`).join('\n');
		const lines = diagnosticsText(info, log).split('\n');
		expect([lines.length, lines[4]]).toEqual([204, 'l50']);
	});
});

describe('menu operations', () => {
	let h: Harness;
	beforeEach(() => {
		h = setUpHarness();
		externalOpenTesting.reset();
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.spyOn(console, 'warn').mockImplementation(() => {});
	});
	afterEach(() => {
		tearDownHarness();
		menuOperationsTesting.reset();
		shellPortsTesting.reset();
		vi.restoreAllMocks();
	});

	it('copies the diagnostics and says so; a failed clipboard says it failed', async () => {
		let copied = '';
		menuOperationsTesting.use({ readLog: async () => { throw new Error('absent'); }, writeClipboard: async (t) => void (copied = t), systemInfo: async () => ({ version: '1.0.0', platform: 'linux', osVersion: '6', arch: 'x', now: new Date(0) }) });
		await copyDiagnostics();
		expect(copied.endsWith('(aucun log disponible)')).toBe(true);
		menuOperationsTesting.use({ writeClipboard: async () => { throw new Error('denied'); } });
		await copyDiagnostics();
		expect(h.notices.map((n) => n.message)).toEqual(['Diagnostic copié', 'Impossible de copier le diagnostic']);
	});

	it.each([
		['up to date', async () => null, false, 'Vous êtes à jour (v1.10.0)'],
		['a new version', async () => '1.11.0', false, 'Mise à jour disponible : v1.11.0. Téléchargement…'],
		['already downloading', async () => null, true, 'Mise à jour déjà en cours…'],
		['a failed check', async () => { throw new Error('offline'); }, false, 'Échec de la vérification des mises à jour']
	])('update check: %s', async (_name, check, busy, message) => {
		const installs: number[] = [];
		menuOperationsTesting.use({ checkForUpdateOnly: check, updateBusy: () => busy, currentVersion: () => '1.10.0', installUpdate: async () => void installs.push(1) });
		await checkForUpdates();
		expect(h.notices[0]?.message).toBe(message);
		expect(installs.length).toBe(message.startsWith('Mise à jour disponible') ? 1 : 0);
	});

	it('a new project needs a name, then is created, registered and opened as auto-persisted', async () => {
		expect(await createProjectNamed('   ')).toBe('Ce champ est obligatoire');
		expect(h.rows.size).toBe(0);
		expect(await createProjectNamed(' Pilote ')).toBeNull();
		await settle();
		const [row] = [...h.rows.values()];
		expect(row).toMatchObject({ name: 'Pilote', status: 'en-preparation', tracksCount: 0 });
		expect(row.path).toBe(row.appDataPath);
		expect(get(currentProject)?.metadata.id).toBe(row.id);
		expect(get(projectAutoPersist)).toBe(true);
		expect(h.events.map((e) => e.name)).toContain('project.created');
	});

	it('"Ouvrir…" on a copy of a registered project asks about the conflict and writes nothing', async () => {
		const { doc, workingPath } = registerProject(h);
		const copyPath = '/user/copie.rezeru';
		h.fs.put(copyPath, serialiseProject({ ...doc, phrases: [] }));
		const before = h.fs.text(workingPath);
		const { openProjectFile } = await import('../../shell/externalOpen');
		setShellPorts({
			projectFiles: {
				projectByPath: async (p) => (await h.deps.rows.getProjectByPath(p)) as never,
				projectById: async (id) => (await h.deps.rows.getProjectById(id)) as never,
				loadProjectFromFile: (p) => h.deps.files.loadProjectFromFile(p),
				createProjectFileFromData: (n, id, d) => h.deps.files.createProjectFileFromData(n, id, d)
			}
		});
		menuOperationsTesting.use({ openDialog: async () => copyPath, openProjectFile, defaultProjectsDir: () => null });
		const writes: string[] = [];
		h.fs.hook = (op, path) => void (op === 'writeText' && writes.push(path));
		await openProjectFileFromMenu();
		expect(get(externalOpenState).conflict?.existing.id).toBe('p1');
		expect(writes).toEqual([]);
		expect(h.fs.text(workingPath)).toBe(before);
		expect(h.rows.size).toBe(1);
		expect([...h.fs.files.keys()].filter((p) => p.startsWith(`${DATA}/projects/`))).toEqual([workingPath]);
	});

	it('"Ouvrir…" on an unreadable file logs it and changes nothing', async () => {
		h.fs.put('/user/casse.rezeru', '{');
		const errors = vi.mocked(console.error);
		menuOperationsTesting.use({ openDialog: async () => '/user/casse.rezeru', openProjectFile: async () => { throw new Error('Fichier illisible'); } });
		await openProjectFileFromMenu();
		expect(errors.mock.calls.some((c) => c[0] === 'Impossible de lire le fichier:')).toBe(true);
		expect(h.rows.size).toBe(0);
	});
});

describe('"Ouvrir…" and the adaptation being edited', () => {
	afterEach(() => editorPortsTesting.reset());

	it.each([
		['a pending edit the layout refuses to leave keeps the dialog shut', false, 0],
		['a pending edit committed lets the dialog open', true, 1]
	])('%s', async (_name, commits, dialogs) => {
		const asked: string[] = [];
		setEditorPorts({ adaptationLayout: { commitPendingEdit: () => (asked.push('commit'), commits) } });
		let opened = 0;
		menuOperationsTesting.use({ openDialog: async () => ((opened += 1), null), defaultProjectsDir: () => null });
		await openProjectFileFromMenu();
		expect([asked, opened]).toEqual([['commit'], dialogs]);
		menuOperationsTesting.reset();
	});
});

describe('absent modules', () => {
	it('items of modules not in the build are left out, without stray separators', () => {
		const menus = buildMenus(props({ hidden: new Set(['exportHistory', 'makeCollaborative', 'presentationLink']) }));
		const file = menus[0].items;
		expect(findItem(menus, 'exportHistory')).toBeNull();
		const kinds = file.map((i) => i.kind);
		expect(kinds.some((k, i) => k === 'separator' && kinds[i + 1] === 'separator')).toBe(false);
		expect(file[file.length - 1]).toMatchObject({ id: 'close' });
	});
});
