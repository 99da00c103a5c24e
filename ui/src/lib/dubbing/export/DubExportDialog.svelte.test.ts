// The dialog and the toast as the user meets them: the choices become the back end's requests,
// the destination is checked first, refusals and results reach the toast.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import type { ProjectDocument, Take } from '../../document/types';
import { open as openProject } from '../../state/testing';
import { setProjectRange, testing as settingsTesting } from '../../export/exportSettings';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('@lucide/svelte', async () => ({
	X: (await import('@lucide/svelte/icons/x')).default,
	ChevronDown: (await import('@lucide/svelte/icons/chevron-down')).default
}));
const pending: { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn((cmd: string, args: Record<string, unknown>) =>
		cmd.startsWith('export_dub') ? new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject })) : Promise.resolve(null)
	),
	listen: vi.fn(async () => () => {})
}));
import DubExportDialog from './DubExportDialog.svelte';
import DubExportToast from './DubExportToast.svelte';
import { DUB_EXPORT_PREFS_KEY } from './prefs';
import { testing as portsTesting } from './ports';
import { dubExportJob, testing as runnerTesting } from './runner';
import { nativePlayerState } from '../../playback/sharedVideoStores';

// Transitions end at once: the toast leaves the page as soon as it is hidden.
Element.prototype.animate = function () {
	const a = {
		currentTime: 0,
		cancel() {},
		finish() {},
		set onfinish(fn: () => void) {
			queueMicrotask(fn);
		}
	};
	return a as unknown as Animation;
};

const apps: Record<string, unknown>[] = [];
const settle = async () => {
	for (let i = 0; i < 6; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;
const text = () => document.body.textContent ?? '';

const take = (id: string, phraseId: string, roleId: string, anchorTime: number, recordedAt: string): Take => ({
	id,
	phraseId,
	roleId,
	filePath: `/data/recordings/project-1/${id}.wav`,
	anchorTime,
	offset: 0,
	duration: 2,
	gain: 1,
	recordedAt,
	source: 'adr'
});

function project(): ProjectDocument {
	const doc = makeDoc({
		roles: [role({ id: 'a', name: 'Jean' }), role({ id: 'b', name: 'Jean!' })],
		phrases: [phrase({ id: 'p1', roleId: 'a', startTime: 12, endTime: 13 }), phrase({ id: 'p2', roleId: 'b', startTime: 30, endTime: 31 })]
	});
	doc.metadata.name = 'Le Film';
	doc.video.source = { path: '/films/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	doc.dubbing = {
		takes: [take('t1', 'p1', 'a', 12, '2026-03-01T10:00:00Z'), take('t2', 'p2', 'b', 30, '2026-03-01T10:01:00Z')],
		selectedTakeByPhrase: { p1: 't1', p2: 't2' },
		latencyOffset: 0,
		mixBase: 'vo'
	};
	return doc;
}

let existing: Set<string>;
beforeEach(() => {
	localStorage.clear();
	settingsTesting.reset();
	runnerTesting.reset();
	pending.length = 0;
	// The output folder and both take files.
	existing = new Set(['/out', '/data/recordings/project-1/t1.wav', '/data/recordings/project-1/t2.wav']);
	openProject(project());
	portsTesting.replace({ outputFolder: async () => '/out', exists: async (p) => existing.has(p), fileSize: async () => 5e8 });
});
afterEach(() => {
	for (const app of apps.splice(0)) unmount(app);
	document.body.innerHTML = '';
	portsTesting.reset();
});

async function render(options: Record<string, unknown> = {}) {
	localStorage.setItem(DUB_EXPORT_PREFS_KEY, JSON.stringify({ options, filenameByProject: {} }));
	const onOpenChange = vi.fn();
	apps.push(mount(DubExportDialog, { target: document.body, props: { open: true, onOpenChange } }));
	apps.push(mount(DubExportToast, { target: document.body }));
	await settle();
	return onOpenChange;
}

describe('the dub export dialog', () => {
	it('"Copie directe" over a range sends H.264 for the range, and closes the dialog', async () => {
		setProjectRange('project-1', { startSec: 10, endSec: 20 });
		const onOpenChange = await render({ codec: 'copy', range: 'range' });
		expect(text()).toContain('Cette plage sera ré-encodée en H.264');
		button('Exporter').click();
		await settle();
		expect(pending).toHaveLength(1);
		expect(pending[0].cmd).toBe('export_dub_video');
		expect(pending[0].args.config).toMatchObject({
			codec: 'h264',
			startSec: 10,
			durationSec: 10,
			outPath: '/out/le-film-doublage-plage.mp4',
			takes: [{ filePath: '/data/recordings/project-1/t1.wav', delayMs: 2000 }]
		});
		expect(onOpenChange).toHaveBeenCalledWith(false);
	});

	it('previews the range with the film’s frames, silent with its reason while the engine is off', async () => {
		setProjectRange('project-1', { startSec: 10, endSec: 20 });
		await render({ range: 'range' });
		expect(document.querySelector('[data-testid="range-preview"]')).not.toBeNull();
		expect(text()).toContain('Aperçu vidéo sans le mix de doublage.');
		nativePlayerState.update((st) => ({ ...st, active: true }));
		await settle();
		document.querySelectorAll('button[role="radio"]').forEach((b) => b.textContent?.includes('Sans audio') && (b as HTMLButtonElement).click());
		await settle();
		expect(text()).toContain('Aperçu vidéo sans son : la vidéo sera exportée sans audio.');
		nativePlayerState.update((st) => ({ ...st, active: false }));
	});

	it('shows the size estimate of 1080p "Haute" H.264 and the counts', async () => {
		await render({ codec: 'h264' });
		expect(text()).toContain('7,8 Mbit/s');
		// (7,776 + 256) kbps over 60 s
		expect(document.querySelector('[data-testid="dub-export-footer"]')?.textContent).toContain('Poids estimé : ≈ 60 Mo');
		expect(document.querySelector('[data-testid="dub-export-footer"]')?.textContent).toContain('· 2 prises · 2 rôles · 1 min 00 s');
	});

	it('stems list their files; an existing file asks before replacing', async () => {
		existing.add('/out/le-film-doublage-jean-2.wav');
		await render({ category: 'stems' });
		expect(document.querySelector('[data-testid="dub-export-files"]')?.textContent).toContain('le-film-doublage-jean-2.wav');
		button('Exporter').click();
		await settle();
		expect(document.querySelector('[data-testid="dub-export-conflict"]')?.textContent).toContain('/out/le-film-doublage-jean-2.wav');
		expect(pending).toHaveLength(0);
		button('Remplacer les fichiers').click();
		await settle();
		expect(pending.map((p) => (p.args.config as { outPath: string }).outPath)).toEqual(['/out/le-film-doublage-jean.wav']);
	});

	it('a vanished folder is said before anything runs', async () => {
		existing.clear();
		await render({ category: 'audio' });
		button('Exporter').click();
		await settle();
		expect(document.querySelector('[data-testid="dub-export-missing-folder"]')?.textContent).toContain("Le dossier de destination n'existe plus");
		expect(pending).toHaveLength(0);
	});

	it('a take whose file is gone is named before anything is sent, and the export can go without it', async () => {
		existing.delete('/data/recordings/project-1/t2.wav');
		await render({ category: 'audio', audioContent: 'voices' });
		button('Exporter').click();
		await settle();
		const refusal = document.querySelector('[data-testid="dub-export-missing-takes"]')?.textContent ?? '';
		expect(refusal).toContain('Une prise de cet export est introuvable');
		expect(refusal).toContain('Jean! · réplique 2 · prise 1');
		expect(refusal).not.toContain('Jean · réplique 1');
		expect(pending).toHaveLength(0);
		button('Exporter sans cette prise').click();
		await settle();
		expect(pending).toHaveLength(1);
		expect((pending[0].args.config as { takes: { filePath: string }[] }).takes.map((t) => t.filePath)).toEqual(['/data/recordings/project-1/t1.wav']);
	});

	it('with every take file gone there is nothing to export without them', async () => {
		existing = new Set(['/out']);
		await render({ category: 'stems' });
		button('Exporter').click();
		await settle();
		expect(document.querySelector('[data-testid="dub-export-missing-takes"]')?.textContent).toContain('2 prises de cet export sont introuvables');
		expect(text()).toContain('Aucune prise ne resterait à exporter.');
		expect(button('Exporter sans')).toBeUndefined();
		button('Annuler').click();
		await settle();
		expect(pending).toHaveLength(0);
	});

	it('unchecking every role blocks the export; a project without video says so', async () => {
		await render({ category: 'audio' });
		button('Aucun').click();
		await settle();
		expect(text()).toContain('Cochez au moins un rôle.');
		expect(button('Exporter').disabled).toBe(true);
		for (const app of apps.splice(0)) unmount(app);
		const doc = project();
		doc.video.source = undefined;
		openProject(doc);
		await render();
		expect(document.querySelector('[data-testid="dub-export-source-error"]')?.textContent).toBe("Le projet n'a pas de vidéo source.");
	});
});

describe('the dub export toast', () => {
	it('a refusal of the back end reaches the toast, and "Fermer" dismisses it', async () => {
		await render({ category: 'audio', audioContent: 'mix' });
		button('Exporter').click();
		await settle();
		expect(document.querySelector('[data-testid="dub-export-toast"]')?.textContent).toContain('Export en cours');
		pending[0].reject('mix complet demandé sans base (stem ou source)');
		await settle();
		expect(document.querySelector('[data-testid="dub-export-toast-error"]')?.textContent).toBe('mix complet demandé sans base (stem ou source)');
		expect(get(dubExportJob).lastError).toBe('mix complet demandé sans base (stem ou source)');
		(document.querySelector('[data-testid="dub-export-toast"] button[aria-label="Fermer"]') as HTMLButtonElement).click();
		await settle();
		expect(document.querySelector('[data-testid="dub-export-toast"]')).toBeNull();
	});

	it('a finished audio file offers to show and play it', async () => {
		await render({ category: 'audio' });
		button('Exporter').click();
		await settle();
		pending[0].resolve(null);
		await settle();
		expect(document.querySelector('[data-testid="dub-export-toast-done"]')?.textContent).toBe('Votre fichier audio est prêt.');
		expect(button('Afficher dans le dossier')).toBeTruthy();
		expect(button('Lire')).toBeTruthy();
	});
});
