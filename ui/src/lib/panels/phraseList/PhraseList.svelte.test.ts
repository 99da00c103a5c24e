import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { loop, makeDoc, phrase, role } from '../../document/fixtures/builders';
import { bandSelection } from '../../band/selection';
import { selectedPhrase } from '../../state/project';
import { selectPhrase } from '../../state/navigation';
import { setStorePorts } from '../../state/ports';
import { doc, open } from '../../state/testing';
import { setRoleHiddenInEpisode } from '../../state/roleOps';
import { updatePhraseListSearch } from '../../state/panelStateOps';
import { setPanelPorts, testing as panelPortsTesting } from '../ports';
import { fakeComments } from '../testing/fakes';
import { activeSidePanelTab } from '../../state/project';
import PhraseList from './PhraseList.svelte';

const VIEWPORT = 300;
let app: Record<string, unknown> | null = null;
let host: HTMLElement;

function fixture(count: number) {
	const phrases = Array.from({ length: count }, (_, i) =>
		phrase({ id: `p${i}`, startTime: i * 2, endTime: i * 2 + 1.5, text: i === 3 ? 'Bonjour Marie' : `réplique ${i}`, roleId: 'r1' })
	);
	return makeDoc({ phrases, roles: [role({ id: 'r1', name: 'MARIE', color: '#EF4444' })], loops: [loop('L1', 0, 7, 1)], totalDuration: count * 2 + 10 });
}

function render() {
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(PhraseList, { target: host, props: {} });
	flushSync();
}

const rows = () => [...host.querySelectorAll('.pl-loop, .pl-phrase')];

beforeEach(() => {
	panelPortsTesting.reset();
	// The editor empties the band selection when it shows another project; these tests have no editor.
	bandSelection.clear();
	// happy-dom lays nothing out: give the list a viewport height.
	vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
		return this.classList.contains('vlist') ? VIEWPORT : 0;
	});
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	vi.restoreAllMocks();
});

describe('the Dialogues tab', () => {
	it('renders the visible rows plus five of overscan, not the whole list', () => {
		open(fixture(2000));
		render();
		// Header (30) + phrases of 62 px: rows 0..5 start inside 300 px; five more below.
		expect(rows()).toHaveLength(11);
		expect(rows()[0].textContent).toContain('B001');
	});

	it('scrolling reuses row elements yet every row shows its own phrase, in list order, forward and back', () => {
		open(fixture(2000));
		render();
		const list = host.querySelector('.vlist') as HTMLElement;
		let top = 0;
		Object.defineProperty(list, 'scrollTop', { get: () => top, set: (v) => (top = v), configurable: true });
		const seen = new Set<Element>(rows());
		// The header (30 px) and three phrases a step, down then up again, then a jump far down.
		for (const to of [216, 402, 588, 402, 216, 0, 62 * 1000 + 30]) {
			top = to;
			list.dispatchEvent(new Event('scroll'));
			flushSync();
			const first = to <= 30 ? 0 : Math.floor((to - 30) / 62) + 1;
			const from = Math.max(0, first - 5);
			const texts = rows().map((r) => r.querySelector('.pl-text')?.textContent ?? r.querySelector('.pl-loop-number')?.textContent);
			const want = Array.from({ length: texts.length }, (_, k) => (from + k === 0 ? 'B001' : from + k === 4 ? 'Bonjour Marie' : `réplique ${from + k - 1}`));
			expect(texts).toEqual(want);
			expect(rows().map((r) => (r as HTMLElement).dataset.phraseId ?? 'loop')).toEqual(want.map((t, k) => (t === 'B001' ? 'loop' : `p${from + k - 1}`)));
			if (to < 1000) rows().forEach((r) => seen.add(r));
		}
		// Up to the jump: the largest window (15 rows) and the header coming back. Built anew each
		// step, the entering rows would come to over 30 elements.
		expect(seen.size).toBeLessThanOrEqual(17);
	});

	it('follows a selection made elsewhere: the row comes into view and is the only one highlighted', async () => {
		open(fixture(2000));
		render();
		const list = host.querySelector('.vlist') as HTMLElement;
		let top = 0;
		Object.defineProperty(list, 'scrollTop', { get: () => top, set: (v) => (top = v), configurable: true });
		list.scrollTo = ((o: ScrollToOptions) => void (top = o.top ?? top)) as typeof list.scrollTo;
		(host.querySelector('[data-phrase-id="p2"]') as HTMLElement).click();
		flushSync();
		// A phrase far down is selected from the band or created by a key.
		selectPhrase('p1500');
		flushSync();
		await tick();
		flushSync();
		expect(top).toBeGreaterThan(62 * 1400);
		const row = host.querySelector('[data-phrase-id="p1500"]') as HTMLElement;
		expect(row.classList.contains('selected')).toBe(true);
		expect(host.querySelectorAll('.pl-phrase.selected, .pl-phrase.multi')).toHaveLength(1);
		// A row already in view does not move the list.
		const before = top;
		selectPhrase('p1499');
		flushSync();
		await tick();
		expect(top).toBe(before);
	});

	it('a click selects the phrase on the band and moves the picture to its start', () => {
		const seek = vi.fn();
		open(fixture(20));
		setStorePorts({ sharedVideo: { seek } });
		render();
		const row = host.querySelector('[data-phrase-id="p2"]') as HTMLElement;
		row.click();
		flushSync();
		expect([...get(bandSelection).phraseIds]).toEqual(['p2']);
		expect(get(selectedPhrase)?.id).toBe('p2');
		expect(seek).toHaveBeenCalledWith(4);
		(host.querySelector('[data-phrase-id="p4"]') as HTMLElement).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
		flushSync();
		expect([...get(bandSelection).phraseIds].sort()).toEqual(['p2', 'p3', 'p4']);
	});

	it('a search narrows the rows; no match shows the empty state', () => {
		open(fixture(20));
		render();
		updatePhraseListSearch('MARIE');
		flushSync();
		expect(rows().map((r) => r.textContent?.includes('Bonjour Marie') || r.classList.contains('pl-loop'))).toEqual([true, true]);
		updatePhraseListSearch('introuvable');
		flushSync();
		expect(host.querySelector('[data-testid="phrase-list-empty"]')?.textContent).toContain('Aucune réplique');
	});

	it('the role filter is searchable; a filter on a role hidden in the episode stays offered while chosen', async () => {
		const d = fixture(6);
		d.roles.push(role({ id: 'r2', name: 'LÉON', color: '#22C55E' }));
		d.phrases[5] = { ...d.phrases[5], roleId: 'r2', text: 'Léon parle' };
		d.metadata.seriesId = 'series-1';
		open(d);
		render();
		const trigger = () => host.querySelector('[data-testid="phrase-list-filter"] .ss-trigger') as HTMLButtonElement;
		const options = () => [...host.querySelectorAll('[data-testid="phrase-list-filter"] [role="option"]')].map((o) => o.textContent?.trim());
		expect(trigger().textContent?.trim()).toBe('Tous les rôles');
		trigger().click();
		flushSync();
		const search = host.querySelector('[data-testid="phrase-list-filter"] input') as HTMLInputElement;
		expect(search.placeholder).toBe('Rechercher un rôle…');
		search.value = 'leon';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(options()).toEqual(['LÉON']);
		(host.querySelector('[data-testid="phrase-list-filter"] [role="option"]') as HTMLElement).click();
		flushSync();
		expect(rows().map((r) => r.textContent?.includes('Léon parle'))).toEqual([true]);
		expect(doc().ui?.panels?.phraseList?.selectedFilter).toBe('r2');
		// Hidden in this episode: no longer selectable, still offered while it is the filter.
		setRoleHiddenInEpisode('r2', true);
		flushSync();
		trigger().click();
		flushSync();
		expect(options()).toEqual(['Tous les rôles', 'MARIE', 'LÉON']);
		expect(trigger().textContent?.trim()).toBe('LÉON');
	});

	it('comment badges: the open count, else the resolved one; a click opens the thread in "commentaires"', () => {
		const comments = fakeComments({ counts: { p1: { count: 2, resolved: false }, p2: { count: 1, resolved: true }, p3: { count: 0, resolved: false } } });
		setPanelPorts({ comments: comments.port });
		open(fixture(6));
		render();
		const badge = (id: string) => host.querySelector(`[data-phrase-id="${id}"] [data-testid="phrase-comment-badge"]`) as HTMLButtonElement | null;
		const cases: Array<[string, string | null, string | null, boolean]> = [
			['p1', '2', '2 commentaires sur cette réplique. Ouvrir le fil.', false],
			['p2', '1', 'Fil résolu : 1 commentaire sur cette réplique. Ouvrir le fil.', true],
			['p3', null, null, false],
			['p4', null, null, false]
		];
		for (const [id, count, title, resolved] of cases) {
			expect(badge(id)?.textContent ?? null, id).toBe(count);
			expect(badge(id)?.title ?? null, id).toBe(title);
			expect(badge(id)?.classList.contains('resolved') ?? false, id).toBe(resolved);
		}
		badge('p1')!.click();
		flushSync();
		expect(comments.port.openThread).toHaveBeenCalledWith('p1');
		expect(get(activeSidePanelTab)).toBe('commentaires');
		// The badge is not a click on the row: the selection and the picture stay.
		expect(get(bandSelection).phraseIds.size).toBe(0);
		comments.state.counts.p4 = { count: 5, resolved: false };
		comments.tell();
		flushSync();
		expect(badge('p4')?.textContent).toBe('5');
	});

	it('no comment index: no badge', () => {
		open(fixture(4));
		render();
		expect(host.querySelector('[data-testid="phrase-comment-badge"]')).toBeNull();
	});
});
