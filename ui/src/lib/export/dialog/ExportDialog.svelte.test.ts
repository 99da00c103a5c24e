import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { loop, makeDoc, phrase, role, trackAt } from '../../document/fixtures/builders';
import { open as openProject } from '../../state/testing';
import { globalExportSettings, setLastOutputFolder, setProjectRange, testing as settingsTesting, updateLastUsed, updateLastUsedOptions } from '../exportSettings';
import { expectedFileName, extensionLabel } from './exportDialogModel';
import { doc as openDoc } from '../../state/testing';
import { detectedVideoEncoders, encoderDetection } from '../engine/encoders';
import { includeAudio } from '../exportSettings';
import { bandImageSize } from '../engine/bandImage';
import { previewAppearance } from './bandCanvas';
import { chosenBandVersion } from './bandVersion';
import { imageEstimateText, NO_SUBTITLE_PHRASE, VIDEO_ESTIMATE_TOOLTIP } from './exportDialogModel';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));
// The folder picker's answers, in order (null: cancelled).
const picks = vi.hoisted(() => [] as Array<string | null>);
// The files and folders on disk, and the folders that take no file.
const disk = vi.hoisted(() => ({ existing: new Set<string>(), readOnly: new Set<string>() }));
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
		if (cmd === 'plugin:dialog|open') return picks.shift() ?? null;
		if (cmd === 'plugin:fs|exists') return disk.existing.has(String(args.path));
		if (cmd === 'check_export_folder' && disk.readOnly.has(String(args.folder))) throw `Le dossier de destination n'accepte pas l'écriture : ${args.folder}`;
		return null;
	}),
	listen: vi.fn(async () => () => {})
}));
import ExportDialog from './ExportDialog.svelte';
import type { ExportRequest } from '../requests';

let app: Record<string, unknown> | null = null;
const calls: unknown[][] = [];
let lastBand: string | undefined;
let requests: ExportRequest[] = [];
let shownVersion: string | null = null;
const settle = async () => {
	for (let i = 0; i < 5; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;

const versionOf = (r: ExportRequest) => (r.scope.kind === 'adaptation' ? r.scope.versionId : 'source');
async function render() {
	app = mount(ExportDialog, {
		target: document.body,
		props: {
			open: true,
			shownBandVersion: () => shownVersion,
			onExport: (r: ExportRequest) => {
				requests.push(r);
				if (r.kind === 'band') calls.push(['band', versionOf(r), r.format, get(globalExportSettings).lastUsed.type]);
				else if (r.kind === 'audio') calls.push(['audio']);
				else {
					lastBand = versionOf(r);
					calls.push(['data', r.format]);
				}
			}
		}
	});
	await settle();
}

let existing: Set<string>;
beforeEach(() => {
	settingsTesting.reset();
	calls.length = 0;
	requests = [];
	shownVersion = null;
	existing = disk.existing;
	existing.clear();
	existing.add('/films');
	disk.readOnly.clear();
	// The folder the exports write into: the saved project's.
	setLastOutputFolder('/films');
	const doc = makeDoc({
		tracks: [trackAt(0)],
		roles: [role({ id: 'a', name: 'Léa', performer: 'Anne' })],
		loops: [loop('l1', 0, 5, 1)],
		phrases: [phrase({ roleId: 'a', startTime: 1, endTime: 2, text: 'Bonjour' }), phrase({ roleId: 'a', startTime: 8, endTime: 9, text: 'Salut' })]
	});
	doc.metadata.name = 'Le Film';
	openProject(doc);
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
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
			['Image', () => {}, ['band', 'source', 'image', 'rezeru']]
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

	it('stops on a folder that takes no file, says why, and starts nothing', async () => {
		disk.readOnly.add('/films');
		for (const category of ['srt', 'detx', 'roles'] as const) {
			updateLastUsed({ category });
			await render();
			button('Exporter').click();
			await settle();
			const view = document.querySelector('[data-testid="export-readonly-folder"]')?.textContent ?? '';
			expect(view).toContain("Ce dossier n'accepte pas l'écriture");
			expect(view).toContain('/films');
			if (app) unmount(app);
			app = null;
		}
		expect(calls).toEqual([]);
	});

	it('picks a new folder from the missing-folder view and comes back to the options with it', async () => {
		setLastOutputFolder('/gone');
		updateLastUsed({ category: 'srt' });
		await render();
		button('Exporter').click();
		await settle();
		picks.push(null);
		button('Choisir un dossier').click();
		await settle();
		// a cancelled picker leaves the view as it was
		expect(document.querySelector('[data-testid="export-missing-folder"]')).not.toBeNull();
		picks.push('/films');
		button('Choisir un dossier').click();
		await settle();
		expect(get(globalExportSettings).lastOutputFolder).toBe('/films');
		expect(document.querySelector('[data-testid="export-missing-folder"]')).toBeNull();
		expect(document.querySelector('[data-testid="output-folder"]')?.textContent).toBe('/films');
		expect(calls).toEqual([]);
	});

	it('explains the video estimate and sizes the image as the image export does', async () => {
		const d = openDoc();
		// a band short enough to be drawn at the scale asked for
		d.timeline.totalDuration = 5;
		d.video.source = { path: '/films/a.mp4', duration: 5, dimensions: { width: 1920, height: 1080 } } as never;
		openProject(d);
		await render();
		const footer = () => document.querySelector('[data-testid="export-footer"]') as HTMLElement;
		expect(footer().textContent).toMatch(/^Poids estimé : /);
		expect(footer().title).toBe(VIDEO_ESTIMATE_TOOLTIP);
		// no stored sharpness: the export renders at ×3, and so does the estimate
		updateLastUsedOptions({ pngScale: undefined as unknown as number });
		button('Image').click();
		await settle();
		const s = get(globalExportSettings);
		expect(s.lastUsed.options.outputFormat).toBe('image');
		const sized = (scale: number) => imageEstimateText(bandImageSize(openDoc(), previewAppearance(s.appearance, openDoc()), scale));
		expect(sized(3)).not.toBe(sized(1));
		expect(footer().textContent).toBe(sized(3));
		expect(footer().title).toBe('');
	});

	it('counts what a document export covers and keeps the range on closing', async () => {
		updateLastUsed({ category: 'srt' });
		updateLastUsedOptions({ exportMode: 'range', selectedTrackIds: ['0'] });
		setProjectRange('project-1', { startSec: 0, endSec: 5 });
		await render();
		expect(document.querySelector('[data-testid="export-footer"]')?.textContent).toBe('1 réplique sera exportée');
		button('Annuler').click();
		await settle();
		expect(get(globalExportSettings).rangesByProject['project-1']).toEqual({ startSec: 0, endSec: 5 });
	});

	it('says before a subtitle export that a project without phrases gives no file', async () => {
		const d = openDoc();
		d.phrases = [];
		openProject(d);
		updateLastUsed({ category: 'srt' });
		await render();
		expect(document.querySelector('[data-testid="export-footer"]')?.textContent).toBe(NO_SUBTITLE_PHRASE);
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

	it('exports the version the adaptation shows, and offers no version for the sound', async () => {
		const d = openDoc();
		d.adaptation = { sourceLanguage: 'en', versions: [{ id: 'v1', name: 'Doublage', language: 'fr', phrases: [], tracks: [], cues: {} }] };
		openProject(d);
		shownVersion = 'v1';
		updateLastUsed({ category: 'detx' });
		await render();
		const select = document.querySelector('[data-testid="export-band-version"]') as HTMLSelectElement;
		expect([...select.options].map((o) => o.textContent)).toEqual(['VO · en', 'FR · Doublage']);
		expect(select.value).toBe('v1');
		// the preview mode paints the band of the version chosen here
		expect(get(chosenBandVersion)).toEqual({ projectId: 'project-1', version: 'v1' });
		const pick = async (version: string) => {
			select.value = version;
			select.dispatchEvent(new Event('change', { bubbles: true }));
			await settle();
		};
		await pick('source');
		expect(get(chosenBandVersion)).toEqual({ projectId: 'project-1', version: 'source' });
		await pick('v1');
		button('Exporter').click();
		await settle();
		expect(calls).toEqual([['data', 'detx']]);
		expect(lastBand).toBe('v1');
		await render();
		button('Audio').click();
		await settle();
		expect(document.querySelector('[data-testid="export-band-version"]')).toBeNull();
	});

	it('plays the chosen source alone and turns the sound back on, or exports a silent video', async () => {
		const d = openDoc();
		d.video.source = { path: '/films/a.mp4', duration: 60, dimensions: { width: 1920, height: 1080 } } as never;
		d.video.videoInfo = { audioTracks: [{ audioIndex: 0, language: 'fr', title: 'VF' }, { audioIndex: 1, language: 'en', title: 'VO' }] } as never;
		openProject(d);
		await render();
		const rows = () => [...document.querySelectorAll('[data-testid="audio-source-list"] [role="radio"]')] as HTMLButtonElement[];
		expect(rows().map((r) => r.textContent?.trim())).toEqual([expect.any(String), expect.any(String), 'Sans audioVidéo muette']);
		rows()[2].click();
		await settle();
		expect(get(includeAudio)).toBe(false);
		rows()[1].click();
		await settle();
		expect(get(includeAudio)).toBe(true);
		expect(openDoc().audio.activeMix).toEqual({ entries: [{ source: { kind: 'embedded', audioIndex: 1 }, gain: 1 }] });
		expect(rows()[1].getAttribute('aria-checked')).toBe('true');
	});

	it('refuses an audio export without a source to take the sound from', async () => {
		updateLastUsed({ category: 'audio' });
		await render();
		expect(document.body.textContent).toContain('Aucune source audio exportable : chargez une vidéo avec du son, ou choisissez une piste prête dans « Audio lu ».');
		expect((document.querySelector('[data-testid="export-start"]') as HTMLButtonElement).disabled).toBe(true);
		unmount(app!);
		const d = openDoc();
		d.video.source = { path: '/films/a.mp4', duration: 60 } as never;
		openProject(d);
		await render();
		expect(document.body.textContent).not.toContain('Aucune source audio exportable');
		expect((document.querySelector('[data-testid="export-start"]') as HTMLButtonElement).disabled).toBe(false);
	});

	it('hands a range export over and keeps the range for the next one', async () => {
		const d = openDoc();
		d.video.source = { path: '/films/a.mp4', duration: 60 } as never;
		openProject(d);
		updateLastUsed({ category: 'audio' });
		updateLastUsedOptions({ exportMode: 'range' });
		setProjectRange('project-1', { startSec: 2, endSec: 5 });
		await render();
		button('Exporter').click();
		await settle();
		expect(calls).toEqual([['audio']]);
		expect(requests[0]).toMatchObject({ kind: 'audio', mode: 'range', range: { inPoint: 2, outPoint: 5 } });
		expect(get(globalExportSettings).rangesByProject['project-1']).toEqual({ startSec: 2, endSec: 5 });
	});

	it('builds the band request from the choices shown, with the folder it checked, and remembers the tracks it filled in', async () => {
		const d = openDoc();
		d.video.source = { path: '/films/a.mp4', duration: 60 } as never;
		openProject(d);
		updateLastUsedOptions({ exportMode: 'range', videoQuality: 'medium', videoFps: 90, selectedTrackIds: [] });
		setProjectRange('project-1', { startSec: 2, endSec: 5 });
		includeAudio.set(false);
		await render();
		button('Exporter').click();
		await settle();
		expect(requests).toEqual([
			expect.objectContaining({ kind: 'band', format: 'video', mode: 'range', range: { inPoint: 2, outPoint: 5 }, quality: 'medium', fps: 90, sound: false, folder: '/films', trackIds: ['0'] })
		]);
		expect(get(globalExportSettings).lastUsed.options.selectedTrackIds).toEqual(['0']);
		includeAudio.set(true);
	});

	it('lists the detected encoders with their badges and drops a stored one the machine lacks', async () => {
		const d = openDoc();
		d.video.source = { path: '/films/a.mp4', duration: 60 } as never;
		openProject(d);
		updateLastUsedOptions({ videoEncoder: 'nvenc' });
		encoderDetection.set('detecting');
		await render();
		expect(document.body.textContent).toContain('Détection…');
		detectedVideoEncoders.set({ videotoolbox: false, videotoolboxHevc: false, nvenc: false, nvencHevc: false, amf: false, amfHevc: false, qsv: true, qsvHevc: false, software: true, softwareHevc: true });
		encoderDetection.set('done');
		await settle();
		const select = document.querySelector('[data-testid="export-encoder"]') as HTMLSelectElement;
		expect([...select.options].map((o) => o.textContent)).toEqual(['Auto (Quick Sync)', 'Intel Quick Sync', 'Logiciel (CPU)']);
		expect(get(globalExportSettings).lastUsed.options.videoEncoder).toBe('auto');
		expect(document.body.textContent).not.toContain('Détection');
		encoderDetection.set('failed');
		await settle();
		expect(document.body.textContent).toContain('Détection impossible');
		detectedVideoEncoders.set(null);
		encoderDetection.set('idle');
	});
});
