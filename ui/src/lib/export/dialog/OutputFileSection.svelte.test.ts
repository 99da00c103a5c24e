import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import { open as openProject } from '../../state/testing';
import { globalExportSettings, setLastOutputFolder, testing as settingsTesting } from '../exportSettings';
import { setStorePorts, testing as storePortsTesting } from '../../state/ports';

const asked = vi.hoisted(() => [] as unknown[]);
// Folders where a write fails as on a read-only mount.
const readOnly = vi.hoisted(() => new Set<string>());
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
		if (cmd === 'plugin:fs|exists') return true;
		if (cmd === 'check_export_folder' && readOnly.has(String(args.folder)))
			throw `Le dossier de destination n'accepte pas l'écriture : ${args.folder} (Read-only file system (os error 30)). Choisissez-en un autre avant d'exporter.`;
		if (cmd === 'plugin:dialog|open') {
			asked.push(args.options);
			return '/picked';
		}
		return null;
	})
}));
import OutputFileSection from './OutputFileSection.svelte';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const folderButton = () => document.querySelector('[data-testid="output-folder"]') as HTMLButtonElement;
const nameField = () => document.querySelector('[data-testid="output-name"]') as HTMLInputElement;

function project(o: { name?: string; saved?: string; workingCopy?: string; outputFilename?: string }) {
	const d = makeDoc();
	d.metadata.name = o.name ?? 'Le Film';
	if (o.saved) d.metadata.lastSavePath = o.saved;
	if (o.workingCopy) d.metadata.appDataPath = o.workingCopy;
	if (o.outputFilename !== undefined) d.export = { ...d.export, outputFilename: o.outputFilename };
	openProject(d);
}
async function render(props: Record<string, unknown> = {}) {
	app = mount(OutputFileSection, { target: document.body, props: { extensionLabel: '.mp4', ...props } });
	await settle();
}

beforeEach(() => {
	settingsTesting.reset();
	asked.length = 0;
	readOnly.clear();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	storePortsTesting.reset();
});

describe('output file section', () => {
	it.each([
		['a saved local project: its folder', { saved: '/films/le-film.vmp' }, false, null, '/films'],
		['a cloud project writes into Documents', { saved: '/films/le-film.vmp' }, true, null, 'Dossier Documents'],
		['a working copy writes into Documents', { saved: '/data/p.vmp', workingCopy: '/data/p.vmp' }, false, null, 'Dossier Documents'],
		['the folder chosen last wins', { saved: '/films/le-film.vmp' }, true, '/exports', '/exports']
	])('shows the folder the export uses: %s', async (_n, doc, cloud, last, shown) => {
		project(doc);
		setStorePorts({ collaboration: { isCloudProject: () => cloud } });
		if (last) setLastOutputFolder(last);
		await render();
		expect(folderButton().textContent).toBe(shown);
	});

	it.each([
		['the project name as a slug', { name: 'Été à Paris' }, {}, 'ete-a-paris'],
		['a name of dots falls back to the slug', { name: 'Le Film', outputFilename: '..' }, {}, 'le-film'],
		['the dub export default', { name: 'Le Film' }, { defaultFilename: 'le-film-doublage', filename: '', onFilenameChange: () => {} }, 'le-film-doublage']
	])('offers the base name the export writes: %s', async (_n, doc, props, placeholder) => {
		project(doc);
		await render(props);
		expect(nameField().placeholder).toBe(placeholder);
	});

	it('opens the folder picker where the export would write and keeps the choice', async () => {
		project({ saved: '/films/le-film.vmp' });
		await render();
		folderButton().click();
		await settle();
		expect(asked).toEqual([{ defaultPath: '/films', directory: true }]);
		expect(get(globalExportSettings).lastOutputFolder).toBe('/picked');
		expect(folderButton().textContent).toBe('/picked');
	});

	it('says why a folder that takes no file cannot receive the export', async () => {
		project({ saved: '/films/le-film.vmp' });
		readOnly.add('/films');
		await render();
		expect(document.querySelector('[data-testid="output-folder-readonly"]')?.textContent).toContain("Ce dossier n'accepte pas l'écriture");
		readOnly.clear();
		setLastOutputFolder('/exports');
		await settle();
		expect(document.querySelector('[data-testid="output-folder-readonly"]')).toBeNull();
	});
});
