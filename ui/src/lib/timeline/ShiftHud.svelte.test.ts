import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { bookmark, loop, makeDoc, phrase } from '$lib/document/fixtures/builders';
import { buildMenus } from '$lib/editor/menubar/menuModel';
import { EditorController } from '$lib/editor/page/editorController';
import { hasEditorSlot } from '$lib/editor/slots';
import { handleShortcutKeydown } from '$lib/state/shortcuts';
import { currentProject } from '$lib/state/projectStore';
import { doc, open, pastCount } from '$lib/state/testing';
import { endShift, shiftActive, shiftState, toggleShift } from './shift';
import '$lib/app/editorPage';
import ShiftHud from './ShiftHud.svelte';

let app: Record<string, unknown> | null = null;

function project(extra: Parameters<typeof makeDoc>[0] = {}) {
	return makeDoc({
		id: 'project-1',
		totalDuration: 100,
		phrases: [phrase({ id: 'a', startTime: 10, endTime: 12 })],
		loops: [loop('L', 20, 24, 1)],
		bookmarks: [bookmark('B', 30)],
		...extra
	});
}

beforeEach(() => {
	endShift(false);
	open(project());
});

afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	endShift(false);
});

function hud() {
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(ShiftHud, { target: host });
	flushSync();
	const field = () => host.querySelector('input[aria-label="Décalage en secondes"]') as HTMLInputElement;
	const readout = () => host.querySelector('[data-testid="shift-readout"]')?.textContent;
	const press = (label: string) => {
		([...host.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement).click();
		flushSync();
	};
	const typeText = (text: string, commit: 'Enter' | 'blur') => {
		field().dispatchEvent(new FocusEvent('focus'));
		field().value = text;
		field().dispatchEvent(new Event('input', { bubbles: true }));
		if (commit === 'Enter') field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		else field().dispatchEvent(new FocusEvent('blur'));
		flushSync();
	};
	return { host, field, readout, press, typeText };
}

describe('the time shift from the menubar', () => {
	it('"Décaler la rythmo" is offered, checked while the shift runs, and unchecking keeps the offset', async () => {
		expect(hasEditorSlot('band-shift-hud')).toBe(true);
		const controller = new EditorController(() => ({ id: 'project-1', view: 'edit' }));
		const item = () =>
			buildMenus({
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
				canSelectAll: true,
				canDuplicateLine: false,
				showBookmarks: true,
				bandShiftActive: get(shiftActive),
				isFullscreen: false,
				panels: controller.panels ? get(controller.panels) : ({} as never),
				shortcut: () => '',
				hidden: controller.absentMenuItems()
			})
				.flatMap((m) => m.items)
				.find((i) => 'id' in i && i.id === 'bandShift') as { checked?: boolean } | undefined;
		expect(item()).toMatchObject({ checked: false });
		await controller.menu('bandShift');
		expect(get(shiftState).active).toBe(true);
		expect(item()).toMatchObject({ checked: true });
		toggleShift();
		expect(get(shiftState).active).toBe(false);
		await controller.menu('bandShift');
		const steps = pastCount();
		hud().typeText('0,4', 'Enter');
		await controller.menu('bandShift');
		expect(get(shiftState).active).toBe(false);
		expect(doc().phrases[0].startTime).toBeCloseTo(10.4, 9);
		expect(pastCount()).toBe(steps + 1);
	});

	it('leaving the editor ends the shift without keeping it', () => {
		const controller = new EditorController(() => ({ id: 'project-1', view: 'edit' }));
		toggleShift();
		hud().typeText('2', 'Enter');
		expect(doc().phrases[0].startTime).toBeCloseTo(12, 9);
		open(project());
		toggleShift();
		hud().typeText('2', 'Enter');
		let lastStart: number | null = null;
		const stopWatching = currentProject.subscribe((d) => {
			if (d) lastStart = d.phrases[0].startTime;
		});
		controller.stop();
		stopWatching();
		expect(get(shiftState).active).toBe(false);
		expect(lastStart).toBe(10);
	});

	it.each([
		['ArrowRight', 0.04],
		['ArrowLeft', -0.04]
	])('%s nudges the running shift by one frame', (key, offset) => {
		toggleShift();
		const target = document.createElement('div');
		document.body.appendChild(target);
		const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
		Object.defineProperty(e, 'target', { value: target });
		handleShortcutKeydown(e);
		expect(get(shiftState).offsetSec).toBeCloseTo(offset, 9);
	});
});

describe('the shift heads-up display', () => {
	it.each([
		['-1,5', 'Enter', '−1.48 s · −37 fr', '-1.480'],
		['mot', 'Enter', '+0.00 s · +0 fr', '0.000'],
		['0.5', 'blur', '+0.52 s · +13 fr', '0.520'],
		['-500', 'Enter', '−10.00 s · −250 fr', '-10.000']
	] as const)('typing %j then %s reads %s', (text, commit, readout, field) => {
		toggleShift();
		const h = hud();
		h.typeText(text, commit);
		expect(h.readout()).toBe(readout);
		expect(h.field().value).toBe(field);
	});

	it('applying moves phrases, loops and bookmarks by whole frames in one step', () => {
		toggleShift();
		const h = hud();
		const steps = pastCount();
		h.typeText('1,013', 'Enter');
		h.press('Appliquer');
		expect(h.host.querySelector('.tl-shift-hud')).toBeNull();
		const d = doc();
		expect([d.phrases[0].startTime, d.phrases[0].endTime, d.loops[0].startTime, d.loops[0].endTime, d.bookmarks[0].timecode].map((t) => Math.round(t * 1e6) / 1e6)).toEqual([
			11, 13, 21, 25, 31
		]);
		expect(pastCount()).toBe(steps + 1);
	});

	it.each([
		['Annuler', 10],
		['Réinitialiser', 10]
	])('"%s" puts the band back', (label, start) => {
		toggleShift();
		const h = hud();
		h.typeText('3', 'Enter');
		expect(doc().phrases[0].startTime).toBeCloseTo(13, 9);
		const steps = pastCount();
		h.press(label);
		if (label === 'Réinitialiser') {
			expect(get(shiftState)).toMatchObject({ active: true, offsetSec: 0 });
			h.press('Appliquer');
		}
		expect(doc().phrases[0].startTime).toBeCloseTo(start, 9);
		expect(pastCount()).toBe(steps);
	});

	it('a project without phrases, loops or bookmarks has nothing to shift', () => {
		open(project({ phrases: [], loops: [], bookmarks: [] }));
		toggleShift();
		expect(get(shiftState).active).toBe(false);
	});

	it('the waveform shown for the shift is hidden again when it is cancelled', () => {
		const d = project();
		(d.ui as { panels: Record<string, unknown> }).panels = { ...(d.ui?.panels ?? {}), timeline: { showWaveform: false } };
		open(d);
		const shown = () => (doc().ui?.panels as { timeline?: { showWaveform?: boolean } }).timeline?.showWaveform;
		toggleShift();
		expect(shown()).toBe(true);
		endShift(false);
		expect(shown()).toBe(false);
	});
});
