import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { loop, makeDoc, phrase, role, trackAt } from '../../document/fixtures/builders';
import { open as openProject } from '../../state/testing';
import { globalExportSettings, setLastOutputFolder, setProjectRange, testing as settingsTesting, updateLastUsed, updateLastUsedOptions } from '../exportSettings';
import { expectedFileName, extensionLabel } from './exportDialogModel';
import { setExportDialogPorts, testing as portsTesting } from './ports';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async () => null),
	listen: vi.fn(async () => () => {})
}));
import ExportDialog from './ExportDialog.svelte';

let app: Record<string, unknown> | null = null;
const calls: unknown[][] = [];
const settle = async () => {
	for (let i = 0; i < 5; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;

async function render() {
	app = mount(ExportDialog, {
		target: document.body,
		props: {
			open: true,
			onTriggerExport: (band: string) => calls.push(['band', band, get(globalExportSettings).lastUsed.type]),
			onTriggerAudioExport: () => calls.push(['audio']),
			onTriggerDataExport: (kind: string) => calls.push(['data', kind])
		}
	});
	await settle();
}

let existing: Set<string>;
beforeEach(() => {
	settingsTesting.reset();
	calls.length = 0;
	existing = new Set(['/films']);
	const doc = makeDoc({
		tracks: [trackAt(0)],
		roles: [role({ id: 'a', name: 'Léa', performer: 'Anne' })],
		loops: [loop('l1', 0, 5, 1)],
		phrases: [phrase({ roleId: 'a', startTime: 1, endTime: 2, text: 'Bonjour' }), phrase({ roleId: 'a', startTime: 8, endTime: 9, text: 'Salut' })]
	});
	doc.metadata.name = 'Le Film';
	openProject(doc);
	setExportDialogPorts({ outputFolder: async () => '/films', exists: async (p) => existing.has(p) });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	portsTesting.reset();
});

describe('file names', () => {
	const base = { category: 'video' as const, exportMode: 'whole', audioFormat: 'mp3', subtitleFormat: 'ass', croisilleFormat: 'pdf', rolesDoc: 'cachets', repliquesSplit: 'single' };
	it.each([
		[{ category: 'video' }, 'x.mp4', '.mp4'],
		[{ category: 'video', exportMode: 'range' }, 'x-plage.mp4', '-plage.mp4'],
		[{ category: 'video', exportMode: 'loops' }, null, '.mp4'],
		[{ category: 'audio', exportMode: 'range' }, 'x-plage.mp3', '-plage.mp3'],
		[{ category: 'image', exportMode: 'loops' }, 'x-bande-rezeru.png', '-bande-rezeru.png'],
		[{ category: 'srt' }, 'x.ass', '.ass'],
		[{ category: 'rtf', exportMode: 'loops' }, 'x.pdf', '.pdf'],
		[{ category: 'detx' }, 'x.detx', '.detx'],
		[{ category: 'roles' }, 'x-cachets.pdf', '-cachets.pdf'],
		[{ category: 'roles', rolesDoc: 'repliques' }, 'x-repliques.pdf', '-repliques.pdf'],
		[{ category: 'roles', rolesDoc: 'repliques', repliquesSplit: 'role' }, null, '-repliques-….pdf']
	] as const)('%j expects %s', (patch, name, label) => {
		const c = { ...base, ...patch };
		expect(expectedFileName(c, 'x')).toBe(name);
		expect(extensionLabel(c)).toBe(label);
	});
});

describe('the dialog', () => {
	it('hands each category to its export', async () => {
		await render();
		const cases: Array<[string, () => void, unknown[]]> = [
			['Cappella', () => {}, ['data', 'detx']],
			['Comédiens', () => {}, ['data', 'cachets']],
			['Sous-titres', () => updateLastUsedOptions({ subtitleFormat: 'ass' }), ['data', 'ass']],
			['Croisillé', () => updateLastUsedOptions({ croisilleFormat: 'pdf' }), ['data', 'pdf']],
			['Image', () => {}, ['band', 'source', 'rezeru']]
		];
		for (const [label, prepare, expected] of cases) {
			if (!app) await render();
			button(label).click();
			prepare();
			await settle();
			button('Exporter').click();
			await settle();
			expect(calls.pop(), label).toEqual(expected);
			unmount(app!);
			app = null;
			document.body.innerHTML = '';
		}
	});

	it('shows the conflict view for an existing file, and replaces it on request', async () => {
		existing.add('/films/le-film.detx');
		updateLastUsed({ category: 'detx' });
		await render();
		button('Exporter').click();
		await settle();
		expect(document.body.textContent).toContain('Ce fichier existe déjà');
		expect(document.body.textContent).toContain('/films/le-film.detx');
		button('Modifier le nom').click();
		await settle();
		expect(calls).toEqual([]);
		button('Exporter').click();
		await settle();
		button('Remplacer').click();
		await settle();
		expect(calls).toEqual([['data', 'detx']]);
	});

	it('stops on a chosen folder that is gone', async () => {
		setLastOutputFolder('/gone');
		updateLastUsed({ category: 'srt' });
		await render();
		button('Exporter').click();
		await settle();
		expect(document.body.textContent).toContain("Le dossier de destination n'existe plus");
		expect(document.body.textContent).toContain('/gone');
		expect(calls).toEqual([]);
	});

	it('counts what a document export covers and forgets the range on closing', async () => {
		updateLastUsed({ category: 'srt' });
		updateLastUsedOptions({ exportMode: 'range', selectedTrackIds: ['0'] });
		setProjectRange('project-1', { startSec: 0, endSec: 5 });
		await render();
		expect(document.querySelector('[data-testid="export-footer"]')?.textContent).toBe('1 réplique sera exportée');
		button('Annuler').click();
		await settle();
		expect(get(globalExportSettings).rangesByProject['project-1']).toBeUndefined();
	});

	it('moves through the categories with the arrow keys, wrapping', async () => {
		updateLastUsed({ category: 'roles' });
		await render();
		const tabs = document.querySelector('[role="tablist"]')!;
		tabs.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		await settle();
		expect(get(globalExportSettings).lastUsed.category).toBe('video');
		expect(get(globalExportSettings).lastUsed.type).toBe('video');
	});
});
