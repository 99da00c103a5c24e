import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { bandSelection } from '../../band/selection';
import { bookmark, loop, makeDoc, phrase, role } from '../../document/fixtures/builders';
import { activeLoop, playheadTime, scrollToLoopId, undo } from '../../state/project';
import { setStorePorts } from '../../state/ports';
import { doc, labels, open } from '../../state/testing';
import ReperesPanel from './ReperesPanel.svelte';
import { registerShotDetectionTile } from './shotTilePlace';

let app: Record<string, unknown> | null = null;
let host: HTMLElement;

function fixture() {
	return makeDoc({
		totalDuration: 120,
		roles: [role({ id: 'r1', name: 'PAUL', sortOrder: 0, color: '#ff0000' }), role({ id: 'r2', name: 'ANNE', sortOrder: 1, color: '#00ff00' }), role({ id: 'r3', name: 'LÉO', sortOrder: 2 })],
		phrases: [
			phrase({ id: 'p1', roleId: 'r2', startTime: 11, endTime: 12, text: 'Salut' }),
			phrase({ id: 'p2', roleId: 'r1', startTime: 13, endTime: 14, text: 'Bonjour' }),
			phrase({ id: 'p3', roleId: 'r3', startTime: 40, endTime: 41, text: 'Hors boucle' })
		],
		bookmarks: [bookmark('m1', 30, { label: 'Porte' }), bookmark('a1', 5, { source: 'auto' }), bookmark('a2', 50, { source: 'auto' })],
		loops: [loop('l1', 10, 20, 1, { label: 'Dispute' }), loop('l2', 60, 64.5, 2)]
	});
}

function render() {
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(ReperesPanel, { target: host, props: {} });
	flushSync();
}

const within = (sel: string) => host.querySelector(sel) as HTMLElement;
const byLabel = (root: ParentNode, name: string) =>
	[...root.querySelectorAll('button, input')].find((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name) as HTMLButtonElement | HTMLInputElement;
const section = (kind: 'bookmarks' | 'loops') => within(`[data-section="${kind}"]`);
const bookmarkRows = () => [...host.querySelectorAll('.rp-bookmark')].map((r) => (r as HTMLElement).dataset.bookmarkId);
const card = (id: string) => within(`[data-loop-id="${id}"]`);

function typeInto(input: HTMLInputElement, value: string) {
	input.value = value;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

/** Types a timecode into a field group's four units, then leaves the group. */
function typeTimecode(group: HTMLElement, text: string) {
	const units = [...group.querySelectorAll('input')] as HTMLInputElement[];
	units[0].value = text;
	units[0].dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
	group.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: null }));
	flushSync();
}

function openMenu(id: string) {
	byLabel(card(id), 'Modifier la boucle').click();
	flushSync();
	return card(id);
}

beforeEach(() => {
	vi.useFakeTimers();
	bandSelection.clear();
	registerShotDetectionTile(null);
	vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
		return this.classList.contains('vlist') ? 600 : 0;
	});
	open(fixture());
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	vi.restoreAllMocks();
	vi.useRealTimers();
});

describe('the "Plans" section', () => {
	it('lists by time, counts every kind on its pill and filters by it', () => {
		render();
		expect(bookmarkRows()).toEqual(['a1', 'm1', 'a2']);
		const pills = [...section('bookmarks').querySelectorAll('.rp-pill')].map((p) => p.textContent?.replace(/\s+/g, ' ').trim());
		expect(pills).toEqual(['Tous 3', 'Plans 2', 'Manuels 1']);
		(within('[data-filter="auto"]') as HTMLButtonElement).click();
		flushSync();
		expect(bookmarkRows()).toEqual(['a1', 'a2']);
		typeInto(byLabel(section('bookmarks'), 'Rechercher un plan') as HTMLInputElement, 'porte');
		expect(within('[data-testid="reperes-bookmarks-empty"]').textContent).toBe('Aucun plan correspondant.');
		byLabel(section('bookmarks'), 'Effacer').click();
		(within('[data-filter="all"]') as HTMLButtonElement).click();
		flushSync();
		expect(bookmarkRows()).toEqual(['a1', 'm1', 'a2']);
	});

	it('adds a bookmark at the playhead, renames it on a double-click, and a click moves the picture to it', () => {
		const seek = vi.fn();
		setStorePorts({ sharedVideo: { seek } });
		playheadTime.set(42);
		render();
		byLabel(section('bookmarks'), 'Ajouter un plan au playhead').click();
		flushSync();
		const added = doc().bookmarks.find((b) => b.timecode === 42)!;
		expect(added).toMatchObject({ label: '', timecodeString: '00:00:42:00' });
		const row = within(`[data-bookmark-id="${added.id}"]`);
		expect(row.textContent).toContain('Sans titre');
		row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		flushSync();
		const field = row.querySelector('input') as HTMLInputElement;
		expect(field.placeholder).toBe('Nom du plan');
		typeInto(field, '  Fenêtre  ');
		field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		flushSync();
		expect(doc().bookmarks.find((b) => b.id === added.id)?.label).toBe('Fenêtre');
		expect(labels().slice(-2)).toEqual(['Repère ajouté', 'Repère modifié']);
		within('[data-bookmark-id="m1"]').click();
		expect(seek).toHaveBeenLastCalledWith(30);
		expect(within('[data-bookmark-id="m1"]').title).toBe('Aller au plan Porte');
	});

	it('Escape leaves a rename without writing; a picked pair is deleted from the header in one step', () => {
		render();
		byLabel(within('[data-bookmark-id="m1"]'), 'Renommer le plan').click();
		flushSync();
		const field = within('[data-bookmark-id="m1"] input') as HTMLInputElement;
		typeInto(field, 'Autre');
		field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		flushSync();
		expect(doc().bookmarks.find((b) => b.id === 'm1')?.label).toBe('Porte');
		byLabel(within('[data-bookmark-id="a1"]'), 'Sélectionner').click();
		byLabel(within('[data-bookmark-id="a2"]'), 'Sélectionner').click();
		flushSync();
		expect([...get(bandSelection).bookmarkIds]).toEqual(['a1', 'a2']);
		byLabel(section('bookmarks'), 'Supprimer les 2 sélectionnés').click();
		flushSync();
		expect(doc().bookmarks.map((b) => b.id)).toEqual(['m1']);
		expect(labels().at(-1)).toBe('Repères supprimés');
		undo();
		expect(doc().bookmarks).toHaveLength(3);
	});

	it('the right-click menu names the count and selects every shown row', () => {
		render();
		section('bookmarks').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
		flushSync();
		const menu = within('.rp-menu');
		expect([...menu.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(['Tout sélectionner']);
		byLabel(menu, 'Tout sélectionner').click();
		flushSync();
		section('bookmarks').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
		flushSync();
		expect([...within('.rp-menu').querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(['Supprimer 3 plans', 'Désélectionner tout']);
	});

	it('shows the detection tile only once its module has filled the place', async () => {
		render();
		expect(host.querySelector('[data-testid="thread-probe"]')).toBeNull();
		unmount(app!);
		registerShotDetectionTile(() => import('../testing/ThreadProbe.svelte'));
		app = mount(ReperesPanel, { target: host, props: {} });
		flushSync();
		await vi.dynamicImportSettled();
		flushSync();
		expect(section('bookmarks').querySelector('.rp-pills + [data-testid="thread-probe"]')).not.toBeNull();
	});
});

describe('the "Boucles" section', () => {
	it('shows each loop with its number, times, duration and the dots of the roles present', () => {
		render();
		const first = card('l1');
		expect(first.querySelector('.lc-number')?.textContent).toBe('B001');
		expect(first.querySelector('.lc-times')?.textContent).toBe('00:00:10:00 → 00:00:20:00 · 10.0s');
		expect([...first.querySelectorAll('.lc-dot')].map((d) => (d as HTMLElement).title)).toEqual(['PAUL', 'ANNE']);
		expect(card('l2').querySelector('.lc-label')?.textContent).toBe('-');
		typeInto(byLabel(section('loops'), 'Rechercher une boucle') as HTMLInputElement, 'b00');
		expect(host.querySelectorAll('.lc')).toHaveLength(2);
		typeInto(byLabel(section('loops'), 'Rechercher une boucle') as HTMLInputElement, 'b012');
		expect(within('[data-testid="reperes-loops-empty"]').textContent).toBe('Aucune boucle correspondante.');
	});

	it('unticking one role of a loop keeping all stores the other, ticking it back stores the empty list', () => {
		render();
		const menu = openMenu('l1');
		const boxes = [...menu.querySelectorAll('.lc-role input')] as HTMLInputElement[];
		expect(boxes.map((b) => [b.parentElement?.textContent?.trim(), b.checked])).toEqual([
			['PAUL', true],
			['ANNE', true]
		]);
		boxes[0].click();
		flushSync();
		expect(doc().loops.find((l) => l.id === 'l1')?.roleIds).toEqual(['r2']);
		// ANNE is the last role kept: her box cannot be unticked.
		expect((card('l1').querySelectorAll('.lc-role input')[1] as HTMLInputElement).disabled).toBe(true);
		(card('l1').querySelectorAll('.lc-role input')[0] as HTMLInputElement).click();
		flushSync();
		expect(doc().loops.find((l) => l.id === 'l1')?.roleIds).toEqual([]);
		expect(openMenu('l2') && card('l2').querySelector('.lc-none')?.textContent).toBe('Aucune réplique dans cette boucle.');
	});

	it('a start typed after the end is refused and the field shows the old start; a good one is written', () => {
		render();
		const menu = openMenu('l1');
		const start = menu.querySelector('[role="group"][aria-label="Début"]') as HTMLElement;
		const unitsText = () => [...start.querySelectorAll('input')].map((u) => (u as HTMLInputElement).value).join(':');
		typeTimecode(start, '00:00:25:00');
		expect(doc().loops.find((l) => l.id === 'l1')?.startTime).toBe(10);
		expect(unitsText()).toBe('00:00:10:00');
		typeTimecode(start, '00:00:12:00');
		expect(doc().loops.find((l) => l.id === 'l1')).toMatchObject({ startTime: 12, startTC: '00:00:12:00' });
		const end = menu.querySelector('[role="group"][aria-label="Fin"]') as HTMLElement;
		typeTimecode(end, '00:00:11:00');
		expect(doc().loops.find((l) => l.id === 'l1')?.endTime).toBe(20);
	});

	it('the play toggle makes the loop active and stops it; a click on the card moves the picture to its start', () => {
		const seek = vi.fn();
		setStorePorts({ sharedVideo: { seek } });
		render();
		const play = byLabel(card('l2'), 'Lecture en boucle');
		play.click();
		flushSync();
		expect(get(activeLoop)?.id).toBe('l2');
		expect(byLabel(card('l2'), 'Arrêter la lecture en boucle').getAttribute('aria-pressed')).toBe('true');
		byLabel(card('l2'), 'Arrêter la lecture en boucle').click();
		flushSync();
		expect(get(activeLoop)).toBeNull();
		card('l1').querySelector('.lc-times')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
		expect(seek).toHaveBeenLastCalledWith(10);
		card('l2').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		expect(seek).toHaveBeenLastCalledWith(60);
	});

	it('a loop asked for by another panel is centred 80 ms later and the request reset', async () => {
		open(makeDoc({ totalDuration: 400, loops: Array.from({ length: 40 }, (_, i) => loop(`k${i}`, i * 10, i * 10 + 5, i + 1)) }));
		render();
		const list = section('loops').querySelector('.vlist') as HTMLElement;
		const scrollTo = vi.fn();
		list.scrollTo = scrollTo as typeof list.scrollTo;
		scrollToLoopId.set('k30');
		flushSync();
		vi.advanceTimersByTime(79);
		expect(scrollTo).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		// Row 30 starts at 30 × 68 px; centred in the 600-px list.
		expect(scrollTo).toHaveBeenCalledWith({ top: 30 * 68 + 34 - 300, behavior: 'smooth' });
		expect(get(scrollToLoopId)).toBeNull();
		await tick();
	});

	it('creates a 10 s loop at the playhead; the section collapses into its header', () => {
		playheadTime.set(100);
		render();
		byLabel(section('loops'), 'Créer une boucle de 10 s autour du playhead').click();
		flushSync();
		expect(doc().loops.at(-1)).toMatchObject({ startTime: 100, endTime: 110, label: '', roleIds: [] });
		expect(within('[data-testid="reperes-loops-total"]').textContent).toBe('3');
		(section('loops').querySelector('.rp-collapse') as HTMLButtonElement).click();
		flushSync();
		expect(doc().ui.panels.sidePanel.reperes.bouclesCollapsed).toBe(true);
		expect(section('loops').querySelector('.lc')).toBeNull();
	});
});

describe('a read-only project', () => {
	it('disables every edit of the tab', () => {
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		render();
		expect((byLabel(section('bookmarks'), 'Ajouter un plan au playhead') as HTMLButtonElement).disabled).toBe(true);
		expect((byLabel(within('[data-bookmark-id="m1"]'), 'Supprimer le plan') as HTMLButtonElement).disabled).toBe(true);
		const menu = openMenu('l1');
		expect([...menu.querySelectorAll('.lc-menu input, .lc-delete')].every((el) => (el as HTMLInputElement).disabled)).toBe(true);
	});
});
