import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, role, trackAt } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import { setStorePorts } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import { buildBandLayout } from '../band/layout';
import TrackSidebar from './TrackSidebar.svelte';

let app: Record<string, unknown> | null = null;
beforeEach(() => {
	vi.useFakeTimers({ toFake: ['performance'] });
	notices.set([]);
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.useRealTimers();
});

function render(readOnlyBand = false) {
	open(
		makeDoc({
			roles: [role({ id: 'r1', name: 'ALAIN', color: '#ff0000' }), role({ id: 'r2', name: 'Valérie', color: '#00ff00' }), role({ id: 'r3', name: 'MARC' })],
			tracks: [trackAt(0, { name: 'A' }), trackAt(1, { name: 'B' }), trackAt(2, { name: 'C' })],
			phrases: [phrase({ id: 'p1', startTime: 1, endTime: 2, trackId: 1 }), phrase({ id: 'p2', startTime: 3, endTime: 4, trackId: 1 })]
		})
	);
	const tracks = doc().timeline.tracks;
	const layout = buildBandLayout({ phrases: doc().phrases, tracks, roles: [], loops: [], laneScale: 1 });
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(TrackSidebar, { target: host, props: { width: 128, tracks, layout, top: 24, bgColor: '#0d0e14', bgIsLight: false, readOnlyBand, onWidthChange: () => {} } });
	flushSync();
	const row = (name: string) => [...host.querySelectorAll('.tl-track-label')].find((r) => r.querySelector('.tl-track-name')?.textContent === name) as HTMLElement;
	const menuOf = (name: string) => {
		row(name).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 40 }));
		flushSync();
		vi.advanceTimersByTime(300);
		return [...document.querySelectorAll('.tl-context-menu [role="menuitem"]')] as HTMLButtonElement[];
	};
	const choose = (name: string, label: string) => {
		menuOf(name).find((b) => b.textContent?.trim() === label)!.click();
		flushSync();
	};
	const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
	return { host, row, menuOf, choose, button };
}

describe('track row menu', () => {
	it('offers rename, role binding and deletion', () => {
		const { menuOf } = render();
		expect(menuOf('A').map((b) => b.textContent?.trim())).toEqual(['Renommer', 'Assigner un rôle…', 'Supprimer']);
	});

	it('has no menu and no trash button in a static band', () => {
		const { menuOf, host } = render(true);
		expect(menuOf('A')).toEqual([]);
		expect(host.querySelector('.tl-track-delete')).toBeNull();
	});

	it('"Renommer" opens the rename field', () => {
		const { choose, host } = render();
		choose('C', 'Renommer');
		expect((host.querySelector('.tl-track-rename') as HTMLInputElement).value).toBe('C');
	});

	it('deletes an empty track at once from the trash button', () => {
		const { row } = render();
		(row('C').querySelector('.tl-track-delete') as HTMLButtonElement).click();
		flushSync();
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['A', 'B']);
	});

	it('asks before deleting a track with phrases, then moves them to the chosen track', () => {
		const { choose, button } = render();
		choose('B', 'Supprimer');
		expect(document.body.textContent).toContain('La piste B contient 2 répliques.');
		// The searchable choice starts on the first other track; pick C instead.
		(document.querySelector('.ss-trigger') as HTMLButtonElement).click();
		flushSync();
		const search = document.querySelector('.ss-search') as HTMLInputElement;
		expect(search.placeholder).toBe('Rechercher une piste…');
		[...document.querySelectorAll('.ss-list [role="option"]')].find((o) => o.textContent?.includes('C'))!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
		flushSync();
		button('Déplacer et supprimer').click();
		flushSync();
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['A', 'C']);
		expect(doc().phrases.map((p) => p.trackId)).toEqual([1, 1]);
		expect(document.body.textContent).not.toContain('Supprimer la piste B');
	});

	it('refuses to delete the last track', () => {
		open(makeDoc({ tracks: [trackAt(0, { name: 'Seule' })] }));
		const tracks = doc().timeline.tracks;
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(TrackSidebar, {
			target: host,
			props: { width: 128, tracks, layout: buildBandLayout({ phrases: [], tracks, roles: [], loops: [], laneScale: 1 }), top: 0, bgColor: '#000', bgIsLight: false, readOnlyBand: false, onWidthChange: () => {} }
		});
		flushSync();
		(host.querySelector('.tl-track-delete') as HTMLButtonElement).click();
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual([['Impossible : le projet doit conserver au moins 1 piste.', 'warn']]);
		expect(doc().timeline.tracks).toHaveLength(1);
	});

	it('disables its changes in a read-only project', () => {
		const { menuOf } = render();
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		expect(menuOf('A').map((b) => b.disabled)).toEqual([true, true, true]);
	});
});

describe('track role picker', () => {
	function openPicker() {
		const r = render();
		r.choose('A', 'Assigner un rôle…');
		const picker = document.querySelector('.tl-track-role-picker') as HTMLElement;
		const search = picker.querySelector('input[placeholder="Rechercher…"]') as HTMLInputElement;
		const names = () => [...document.querySelectorAll('.tl-track-role-picker .role-name')].map((n) => n.textContent);
		const find = (q: string) => {
			search.value = q;
			search.dispatchEvent(new Event('input', { bubbles: true }));
			flushSync();
		};
		return { ...r, picker, search, names, find };
	}

	it('filters the roles by a part of their name in any case', () => {
		const { names, find, search } = openPicker();
		expect(document.activeElement).toBe(search);
		find('al');
		expect(names()).toEqual(['ALAIN', 'Valérie']);
		find('zz');
		expect(document.querySelector('.tl-role-empty')?.textContent).toBe('Aucun rôle trouvé');
	});

	it('binds the clicked role to the track and closes; the bound role is ticked next time', () => {
		const r = openPicker();
		r.find('MARC');
		(document.querySelector('.role-row') as HTMLElement).click();
		flushSync();
		expect(doc().timeline.tracks[0]).toMatchObject({ roleId: 'r3', name: 'MARC' });
		expect(document.querySelector('.tl-track-role-picker')).toBeNull();
		r.choose('A', 'Assigner un rôle…');
		expect(document.querySelector('.role-row--linked .role-name')?.textContent).toBe('MARC');
		r.button('Appliquer à toutes les répliques').click();
		flushSync();
		expect(document.querySelector('.tl-track-role-picker')).toBeNull();
	});

	it('Enter on a role binds it, and the bound role can be applied to every phrase of the track', () => {
		const r = render();
		r.choose('B', 'Assigner un rôle…');
		const valerie = [...document.querySelectorAll('.role-row')].find((x) => x.textContent?.includes('Valérie')) as HTMLElement;
		valerie.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		flushSync();
		expect(doc().timeline.tracks[1].roleId).toBe('r2');
		r.choose('B', 'Assigner un rôle…');
		r.button('Appliquer à toutes les répliques').click();
		flushSync();
		expect(doc().phrases.map((p) => p.roleId)).toEqual(['r2', 'r2']);
	});
});

describe('sidebar header rows', () => {
	it.each([
		['ruler, shots and loops', { ruler: 24, bookmarks: 24, loops: 26 }, [['Timeline', '0px', '24px'], ['Plans', '24px', '24px'], ['Boucles', '48px', '26px']]],
		['a hidden ruler and no shots', { ruler: 0, bookmarks: 0, loops: 26 }, [['Boucles', '0px', '26px']]]
	])('titles %s', (_, headers, expected) => {
		open(makeDoc({ tracks: [trackAt(0)] }));
		const tracks = doc().timeline.tracks;
		const host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(TrackSidebar, {
			target: host,
			props: { width: 128, tracks, layout: buildBandLayout({ phrases: [], tracks, roles: [], loops: [], laneScale: 1 }), top: 0, bgColor: '#000', bgIsLight: false, readOnlyBand: false, onWidthChange: () => {}, headers }
		});
		flushSync();
		expect([...host.querySelectorAll('.tl-sidebar-header')].map((h) => [h.textContent, (h as HTMLElement).style.top, (h as HTMLElement).style.height])).toEqual(expected);
	});
});

describe('row drag and name tooltip', () => {
	it.each([
		['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
		['the window losing focus', () => window.dispatchEvent(new Event('blur'))]
	])('%s drops a reorder drag', (_, abort) => {
		const { row } = render();
		const a = row('A');
		a.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientY: 100 }));
		a.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientY: 160 }));
		abort();
		flushSync();
		a.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientY: 160 }));
		flushSync();
		expect(doc().timeline.tracks.map((t) => t.name)).toEqual(['A', 'B', 'C']);
	});

	it('shows a name that does not fit after 400 ms', () => {
		vi.useRealTimers();
		vi.useFakeTimers();
		try {
			const { row } = render();
			const name = row('A').querySelector('.tl-track-name') as HTMLElement;
			Object.defineProperty(name, 'scrollHeight', { configurable: true, value: 60 });
			Object.defineProperty(name, 'clientHeight', { configurable: true, value: 28 });
			name.dispatchEvent(new PointerEvent('pointerenter'));
			vi.advanceTimersByTime(399);
			flushSync();
			expect(document.querySelector('.tl-track-tip')).toBeNull();
			vi.advanceTimersByTime(1);
			flushSync();
			expect(document.querySelector('.tl-track-tip')?.textContent).toBe('ADouble-clic pour renommer');
			name.dispatchEvent(new PointerEvent('pointerleave'));
			flushSync();
			expect(document.querySelector('.tl-track-tip')).toBeNull();
			// A name that fits has no tooltip.
			const b = row('B').querySelector('.tl-track-name') as HTMLElement;
			b.dispatchEvent(new PointerEvent('pointerenter'));
			vi.advanceTimersByTime(500);
			flushSync();
			expect(document.querySelector('.tl-track-tip')).toBeNull();
		} finally {
			vi.useRealTimers();
		}
	});
});
