// The new project dialog on an account whose default projects folder cannot be made.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import NewProjectDialog from './components/NewProjectDialog.svelte';
import { fileService } from '../state/fileService';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	vi.restoreAllMocks();
	document.body.innerHTML = '';
});

const settle = async () => {
	for (let i = 0; i < 5; i++) await tick();
	flushSync();
};

function open(prepared: { dir: string; error: string | null }) {
	vi.spyOn(fileService, 'prepareDefaultProjectsFolder').mockResolvedValue(prepared);
	vi.spyOn(fileService, 'suggestProjectFilePath').mockImplementation(async (n) => `${prepared.dir}/${n}.rezeru`);
	vi.spyOn(fileService, 'chooseProjectFilePath').mockResolvedValue('/mnt/films/Pilote.rezeru');
	const oncreate = vi.fn();
	app = mount(NewProjectDialog, {
		target: document.body,
		props: { open: true, series: null, videoPath: '', creating: false, oncreate, onclosed: () => {} }
	});
	return oncreate;
}

const q = (css: string) => document.querySelector<HTMLElement>(css);
async function typeName(text: string) {
	const input = q('[data-testid="new-project-name"]') as HTMLInputElement;
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	await settle();
}

describe('the new project dialog and its default folder', () => {
	it('says in French that the folder cannot be made and creates only once another place is chosen', async () => {
		const oncreate = open({ dir: '/home/u/Documents', error: "Le dossier « /home/u/Documents » n'existe pas et n'a pas pu être créé. Choisissez un autre emplacement." });
		await settle();
		await typeName('Pilote');
		expect(q('[data-testid="new-project-folder-error"]')?.textContent).toContain("n'a pas pu être créé");
		expect((q('[data-testid="new-project-create"]') as HTMLButtonElement).disabled).toBe(true);
		const choose = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Choisir...')!;
		choose.click();
		await settle();
		expect(q('[data-testid="new-project-folder-error"]')).toBeNull();
		q('[data-testid="new-project-create"]')!.click();
		expect(oncreate).toHaveBeenCalledWith(expect.objectContaining({ name: 'Pilote', location: '/mnt/films/Pilote.rezeru' }));
	});

	it('creates in a default folder that is ready', async () => {
		const oncreate = open({ dir: '/home/u/Documents', error: null });
		await settle();
		await typeName('Pilote');
		expect(q('[data-testid="new-project-folder-error"]')).toBeNull();
		q('[data-testid="new-project-create"]')!.click();
		expect(oncreate).toHaveBeenCalledWith(expect.objectContaining({ location: '/home/u/Documents/Pilote.rezeru' }));
	});
});
