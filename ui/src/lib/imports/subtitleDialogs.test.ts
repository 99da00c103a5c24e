import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { role, trackAt } from '../document/fixtures/builders';
import SubtitleImportDialog from './SubtitleImportDialog.svelte';
import EmbeddedSubtitlesDialog from './EmbeddedSubtitlesDialog.svelte';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.dlg-footer button')];
const cues = [
	{ startTime: 1, endTime: 2, text: 'A' },
	{ startTime: 3, endTime: 4, text: 'B' }
];

describe('subtitle file dialog', () => {
	it('counts the cues, picks the first role in display order and the track to be created', async () => {
		const onimport = vi.fn();
		const roles = [role({ id: 'late', name: 'Zoé', sortOrder: 2 }), role({ id: 'first', name: 'Marc', sortOrder: 0 })];
		mounted = mount(SubtitleImportDialog, {
			target: document.body,
			props: { open: true, roles, tracks: [], filePath: 'C:\\subs\\ep01.srt', parsed: cues, onimport }
		});
		flushSync();
		await tick();
		expect(document.body.textContent).toContain('ep01.srt');
		expect(document.querySelector('[data-testid="subtitle-count"]')?.textContent).toBe('2 répliques détectés');
		const selects = [...document.querySelectorAll('.ss-trigger')].map((b) => b.textContent?.trim());
		expect(selects).toEqual(['Marc', 'Piste 1 (sera créée)']);
		const [cancel, go] = buttons();
		expect([cancel.textContent?.trim(), go.textContent?.trim(), go.disabled]).toEqual(['Annuler', 'Importer 2 phrases', false]);
		go.click();
		expect(onimport).toHaveBeenCalledWith('first', 0);
	});

	it('offers "Sous-titres" creation without roles and stays disabled without cues', async () => {
		mounted = mount(SubtitleImportDialog, {
			target: document.body,
			props: { open: true, roles: [], tracks: [trackAt(3)], filePath: '/a.ass', parsed: [], onimport: vi.fn() }
		});
		flushSync();
		await tick();
		expect([...document.querySelectorAll('.ss-trigger')].map((b) => b.textContent?.trim())).toEqual([
			'+ Créer un rôle "Sous-titres"',
			'Piste 4'
		]);
		expect(buttons()[1].disabled).toBe(true);
	});

	it('says why a file gave no cue, and nothing of the kind when it gave some', async () => {
		const reason = 'Aucune section [Events] : ce fichier n’est pas au format ASS ou SSA.';
		mounted = mount(SubtitleImportDialog, {
			target: document.body,
			props: { open: true, roles: [], tracks: [], filePath: '/a.ass', parsed: [], emptyReason: reason, onimport: vi.fn() }
		});
		flushSync();
		await tick();
		expect(document.querySelector('[data-testid="subtitle-empty"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Aucune réplique trouvée dans ce fichier. ' + reason
		);
		unmount(mounted);
		mounted = mount(SubtitleImportDialog, {
			target: document.body,
			props: { open: true, roles: [], tracks: [], filePath: '/a.srt', parsed: cues, emptyReason: null, onimport: vi.fn() }
		});
		flushSync();
		await tick();
		expect(document.querySelector('[data-testid="subtitle-empty"]')).toBeNull();
	});
});

describe('embedded subtitles dialog', () => {
	it('ticks the default track, labels each one and answers the ticked positions', async () => {
		const onimport = vi.fn();
		const tracks = [
			{ subtitleIndex: 0, codec: 'subrip', language: 'eng', title: null, default: false, forced: false },
			{ subtitleIndex: 1, codec: 'ass', language: 'fre', title: 'Français', default: true, forced: true },
			{ subtitleIndex: 2, codec: 'mov_text', language: null, title: null, default: false, forced: false }
		];
		mounted = mount(EmbeddedSubtitlesDialog, {
			target: document.body,
			props: { open: true, tracks, roles: [], timelineTracks: [trackAt(0)], onimport, onignore: vi.fn() }
		});
		flushSync();
		await tick();
		expect(document.body.textContent).toContain('La vidéo contient 3 pistes de sous-titres.');
		const labels = [...document.querySelectorAll('.track')].map((l) => l.textContent?.replace(/\s+/g, ' ').trim());
		expect(labels).toEqual(['eng · subrip', 'Français · ass · forcé défaut', 'Piste 3 · mov_text']);
		const boxes = [...document.querySelectorAll<HTMLInputElement>('.track input')];
		expect(boxes.map((b) => b.checked)).toEqual([false, true, false]);
		boxes[2].click();
		flushSync();
		buttons()[1].click();
		expect(onimport).toHaveBeenCalledWith([1, 2], '__new__', 0);
	});
});
