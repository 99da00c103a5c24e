import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc, phrase, seg } from '$lib/document/fixtures/builders';
import type { Segment } from '$lib/document/types';
import { doc, open, pastCount } from '$lib/state/testing';
import { undo } from '$lib/state/projectStore';
import { placeSelection } from '$lib/panels/inspector/richTextDom';
import { setTimelinePorts, type SpellIssue, testing as timelinePortsTesting } from './ports';
import BandTextEditor from './BandTextEditor.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	timelinePortsTesting.reset();
	vi.useRealTimers();
});

const settle = async () => {
	for (let i = 0; i < 4; i++) await tick();
	flushSync();
};

async function render(segments: Segment[] = [seg('Bon', 10, 11), seg('jour', 11, 12)], props: Record<string, unknown> = {}) {
	open(makeDoc({ totalDuration: 60, phrases: [phrase({ id: 'p', startTime: 10, endTime: 12, segments })] }));
	let closed = 0;
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(BandTextEditor, { target: host, props: { phrase: doc().phrases[0], onClose: () => closed++, ...props } });
	await settle();
	const fields = () => [...host.querySelectorAll('.tl-seg-edit-inner')] as HTMLElement[];
	const texts = () => fields().map((f) => f.textContent);
	const select = (el: HTMLElement, a: number, b = a) => placeSelection(el, a, b);
	const key = async (el: HTMLElement, k: string, at: number | [number, number] | null, mods: KeyboardEventInit = {}) => {
		if (at !== null) (Array.isArray(at) ? select(el, at[0], at[1]) : select(el, at));
		el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));
		await settle();
	};
	const type = async (el: HTMLElement, text: string) => {
		el.textContent = text;
		el.dispatchEvent(new Event('input', { bubbles: true }));
		await settle();
	};
	const button = (title: string) => host.querySelector(`.tl-format-toolbar button[title="${title}"]`) as HTMLButtonElement;
	return { host, fields, texts, key, type, select, button, closed: () => closed };
}

describe('in-place text editor', () => {
	it('shows one field per segment', async () => {
		const { fields } = await render();
		expect(fields().map((i) => [i.textContent, i.getAttribute('aria-label')])).toEqual([
			['Bon', 'Texte de la réplique, segment 1'],
			['jour', 'Texte de la réplique, segment 2']
		]);
	});

	it('Backspace at a line start merges the lines; Enter saves in one step', async () => {
		const { fields, texts, key, closed } = await render();
		const steps = pastCount();
		await key(fields()[1], 'Backspace', 0);
		expect(texts()).toEqual(['Bonjour']);
		await key(fields()[0], 'Enter', 7);
		expect(doc().phrases[0].segments).toEqual([{ text: 'Bonjour', startTime: 10, endTime: 12 }]);
		expect(pastCount()).toBe(steps + 1);
		expect(closed()).toBe(1);
	});

	it.each([
		['Backspace at the first line start', 0, 'Backspace', 0, ['Bon', 'jour']],
		['Delete at the last line end', 1, 'Delete', 4, ['Bon', 'jour']],
		['Delete at the end of the first line', 0, 'Delete', 3, ['Bonjour']]
	])('%s', async (_n, line, k, at, expected) => {
		const { fields, texts, key } = await render();
		await key(fields()[line], k, at);
		expect(texts()).toEqual(expected);
	});

	it('Escape leaves without saving', async () => {
		const { fields, key } = await render();
		await key(fields()[1], 'Backspace', 0);
		await key(fields()[0], 'Escape', 0);
		expect(doc().phrases[0].segments.length).toBe(2);
	});

	it('all-empty lines save one empty segment over the phrase', async () => {
		const { fields, key, type } = await render();
		for (const f of fields()) await type(f, '');
		await key(fields()[0], 'Enter', null);
		expect(doc().phrases[0].segments).toEqual([{ text: '', startTime: 10, endTime: 12 }]);
	});

	it('an emptied line among others is dropped, the rest keep their own times', async () => {
		const { fields, key, type } = await render([seg('Un', 10, 10.5), seg('deux', 10.5, 11), seg('trois', 11, 12)]);
		await type(fields()[1], '');
		await key(fields()[0], 'Enter', null);
		expect(doc().phrases[0].segments).toEqual([
			{ text: 'Un', startTime: 10, endTime: 10.5 },
			{ text: 'trois', startTime: 11, endTime: 12 }
		]);
	});

	it('Ctrl+Enter cuts the segment at the caret after saving', async () => {
		const { fields, key } = await render();
		await key(fields()[1], 'Enter', 2, { ctrlKey: true });
		expect(doc().phrases[0].segments.map((s) => s.text)).toEqual(['Bon', 'jo', 'ur']);
	});

	it('a pasted line break with the spaces around it becomes one space', async () => {
		const { host, fields, texts, select } = await render([seg('AB', 10, 12)]);
		select(fields()[0], 1);
		const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
		Object.defineProperty(e, 'clipboardData', { value: { getData: () => 'un  \r\n  deux' } });
		fields()[0].dispatchEvent(e);
		await settle();
		expect(texts()).toEqual(['Aun deuxB']);
		expect(host.querySelector('.tl-seg-edit-inner')?.textContent).toBe('Aun deuxB');
	});

	it("draws the lines in the role's colour and font, at 56/64 of the block height", async () => {
		const { host } = await render(undefined, { phrase: { ...doc().phrases[0], roleColor: '#f87171', roleFont: 'Arial, sans-serif' }, height: 64 });
		const root = host.querySelector('.tl-band-text-editor') as HTMLElement;
		expect([root.style.getPropertyValue('--tl-edit-color'), root.style.getPropertyValue('--tl-edit-font'), root.style.getPropertyValue('--tl-edit-size')]).toEqual([
			'#f87171',
			'Arial, sans-serif',
			'56px'
		]);
	});

	it.each([
		['no offset: end of the first line', null, 0, 3],
		['inside the second segment', 5, 1, 2],
		['at the junction', 3, 0, 3]
	])('caret on opening, %s', async (_n, caretOffset, line, offset) => {
		const { fields } = await render(undefined, { caretOffset });
		const sel = document.getSelection()!;
		expect(fields()[line].contains(sel.anchorNode)).toBe(true);
		expect(sel.anchorOffset).toBe(offset);
	});
});

describe('pointer selection in a line', () => {
	// The line spans x 100..200 and y 0..20; inside it each character is 10 px wide.
	function layOut(field: HTMLElement) {
		field.getBoundingClientRect = () => ({ left: 100, right: 200, top: 0, bottom: 20, width: 100, height: 20, x: 100, y: 0, toJSON: () => ({}) }) as DOMRect;
		(document as unknown as { caretRangeFromPoint: (x: number, y: number) => Range }).caretRangeFromPoint = (x: number) => {
			const r = document.createRange();
			const text = field.firstChild!;
			r.setStart(text, Math.max(0, Math.min(text.textContent!.length, Math.round((x - 100) / 10))));
			return r;
		};
	}
	afterEach(() => {
		delete (document as unknown as { caretRangeFromPoint?: unknown }).caretRangeFromPoint;
	});

	it.each([
		['inside, then past the right edge', 130, 260, 40, [3, 7]],
		['inside, then past the left edge', 150, 20, 5, [0, 5]],
		['inside, then below the line', 120, 160, 90, [2, 6]]
	])('a press %s selects up to the pointer', async (_n, downX, moveX, moveY, expected) => {
		const { fields } = await render([seg('Bonjour', 10, 12)]);
		const f = fields()[0];
		layOut(f);
		f.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, buttons: 1, clientX: downX, clientY: 10 }));
		f.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, buttons: 1, clientX: moveX, clientY: moveY }));
		await settle();
		const sel = document.getSelection()!.getRangeAt(0);
		expect(f.contains(sel.startContainer)).toBe(true);
		expect([sel.startOffset, sel.endOffset]).toEqual(expected);
		f.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, clientX: moveX, clientY: moveY }));
		f.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, buttons: 0, clientX: 100, clientY: 10 }));
		expect([document.getSelection()!.getRangeAt(0).startOffset, document.getSelection()!.getRangeAt(0).endOffset]).toEqual(expected);
	});
});

describe('rich text in the inline editor', () => {
	const runsOf = () => doc().phrases[0].segments.map((s) => s.runs ?? []);

	it.each([
		['Ctrl+B on a selection', { key: 'b', ctrlKey: true }, [0, 2], [[{ start: 0, end: 2, bold: true }], []]],
		['Ctrl+I with the caret only: every line', { key: 'i', ctrlKey: true }, [1, 1], [[{ start: 0, end: 3, italic: true }], [{ start: 0, end: 4, italic: true }]]],
		['Cmd+U on a selection', { key: 'U', metaKey: true }, [1, 3], [[{ start: 1, end: 3, underline: true }], []]],
		['Ctrl+Shift+B does nothing', { key: 'B', ctrlKey: true, shiftKey: true }, [0, 2], [[], []]]
	])('%s', async (_n, mods, [a, b], expected) => {
		const { fields, key } = await render();
		const { key: k, ...rest } = mods;
		await key(fields()[0], k, [a, b], rest);
		await key(fields()[0], 'Enter', null);
		expect(runsOf()).toEqual(expected);
	});

	it('a second toggle over a fully styled selection takes the style off', async () => {
		const { fields, key } = await render([seg('Bonjour', 10, 12, { runs: [{ start: 0, end: 7, bold: true }] })]);
		await key(fields()[0], 'b', [0, 3], { ctrlKey: true });
		await key(fields()[0], 'Enter', null);
		expect(runsOf()).toEqual([[{ start: 3, end: 7, bold: true }]]);
	});

	it('the toolbar buttons toggle, show the selection state and keep the focus', async () => {
		const { fields, key, button, select } = await render([seg('Bonjour', 10, 12, { runs: [{ start: 0, end: 3, bold: true }] })]);
		select(fields()[0], 0, 3);
		document.dispatchEvent(new Event('selectionchange'));
		await settle();
		expect(button('Gras').classList.contains('tl-format-btn--active')).toBe(true);
		select(fields()[0], 0, 7);
		document.dispatchEvent(new Event('selectionchange'));
		await settle();
		expect(button('Gras').classList.contains('tl-format-btn--active')).toBe(false);
		const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
		button('Souligne').dispatchEvent(down);
		expect(down.defaultPrevented).toBe(true);
		button('Souligne').click();
		await settle();
		await key(fields()[0], 'Enter', null);
		expect(runsOf()).toEqual([[{ start: 0, end: 3, bold: true, underline: true }, { start: 3, end: 7, underline: true }]]);
	});

	it('styles are drawn as nested elements and survive a merge of lines', async () => {
		const { fields, key } = await render([seg('Bon', 10, 11, { runs: [{ start: 0, end: 3, italic: true }] }), seg('jour', 11, 12)]);
		expect(fields()[0].innerHTML).toBe('<i>Bon</i>');
		await key(fields()[1], 'Backspace', 0);
		expect(fields()[0].innerHTML).toBe('<i>Bon</i>jour');
		await key(fields()[0], 'Enter', null);
		expect(doc().phrases[0].segments).toEqual([{ text: 'Bonjour', startTime: 10, endTime: 12, runs: [{ start: 0, end: 3, italic: true }] }]);
	});

	it('one undo restores the phrase after typing, a style and a merge', async () => {
		const { fields, key, type } = await render();
		const before = JSON.stringify(doc().phrases[0]);
		await key(fields()[0], 'b', [0, 3], { ctrlKey: true });
		await key(fields()[1], 'Backspace', 0);
		await type(fields()[0], 'Bonjou');
		await key(fields()[0], 'Enter', null);
		expect(doc().phrases[0].text).toBe('Bonjou');
		undo();
		expect(JSON.stringify(doc().phrases[0])).toBe(before);
	});

	it('the read-only editor has no toolbar and saves nothing', async () => {
		const { host, fields, key } = await render(undefined, { readOnly: true });
		expect(host.querySelector('.tl-format-toolbar')).toBeNull();
		expect(host.querySelector('[role="group"]')?.getAttribute('aria-label')).toBe('Texte de la réplique en lecture seule');
		const steps = pastCount();
		await key(fields()[0], 'b', [0, 3], { ctrlKey: true });
		await key(fields()[0], 'Enter', null);
		expect(pastCount()).toBe(steps);
	});

	it('every edit reports the lines as segments, empty ones included', async () => {
		const seen: Segment[][] = [];
		const { fields, type } = await render(undefined, { onchange: (s: Segment[]) => seen.push(s) });
		await type(fields()[1], '');
		expect(seen.at(-1)).toEqual([
			{ text: 'Bon', startTime: 10, endTime: 11 },
			{ text: '', startTime: 11, endTime: 12 }
		]);
	});
});

describe('proofreading marks in the inline editor', () => {
	function fakeSpelling(answer: (text: string) => SpellIssue[]) {
		const calls: string[] = [];
		const port = {
			check: vi.fn(async (text: string, onPartial: (i: SpellIssue[]) => void) => {
				calls.push(text);
				onPartial(answer(text).filter((i) => i.type !== 'grammar'));
				return answer(text);
			}),
			ignoreWord: vi.fn(),
			addWord: vi.fn(),
			ignoreRule: vi.fn()
		};
		setTimelinePorts({ spelling: port });
		return { port, calls };
	}
	const bonjur: SpellIssue = { start: 0, end: 6, word: 'Bonjur', type: 'misspelling', suggestions: ['Bonjour', 'Bonsoir'] };

	async function rightClick(host: HTMLElement, field: HTMLElement, at: number) {
		placeSelection(field, at, at);
		field.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
		await settle();
		return host.ownerDocument.querySelector('.corrections-popover') as HTMLElement | null;
	}

	it('marks an issue spanning two lines once per line, and none without a checker', async () => {
		const { host } = await render([seg('Bon', 10, 11), seg('jur', 11, 12)]);
		expect(host.querySelectorAll('.tl-squiggle').length).toBe(0);
		unmount(app!);
		app = null;
		fakeSpelling(() => [bonjur]);
		const r = await render([seg('Bon', 10, 11), seg('jur', 11, 12)]);
		expect([...r.host.querySelectorAll('.tl-squiggle')].map((m) => m.classList.contains('tl-squiggle--misspelling'))).toEqual([true, true]);
	});

	it('checks again 300 ms after the last edit only', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		const { calls } = fakeSpelling(() => []);
		const { fields, type } = await render([seg('Bonjur', 10, 12)]);
		expect(calls).toEqual(['Bonjur']);
		await type(fields()[0], 'Bonjo');
		vi.advanceTimersByTime(200);
		await type(fields()[0], 'Bonjou');
		vi.advanceTimersByTime(299);
		expect(calls).toEqual(['Bonjur']);
		vi.advanceTimersByTime(1);
		expect(calls).toEqual(['Bonjur', 'Bonjou']);
	});

	it('the popup lists the suggestions and applying one replaces the word across lines', async () => {
		fakeSpelling((t) => (t === 'Bonjur' ? [bonjur] : []));
		const { host, fields, texts, key } = await render([seg('Bon', 10, 11), seg('jur', 11, 12)]);
		const menu = await rightClick(host, fields()[1], 1);
		expect(menu?.getAttribute('aria-label')).toBe('Corrections proposées');
		expect([...menu!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Bonjour', 'Bonsoir', 'Ignorer', 'Ajouter au dictionnaire']);
		expect(menu!.textContent).toContain('Orthographe');
		(menu!.querySelector('button') as HTMLButtonElement).click();
		await settle();
		expect(texts()).toEqual(['Bonjour', '']);
		expect(host.ownerDocument.querySelector('.corrections-popover')).toBeNull();
		await key(fields()[0], 'Enter', null);
		expect(doc().phrases[0].segments.map((s) => s.text)).toEqual(['Bonjour']);
	});

	it.each([
		['Ignorer', 'ignoreWord', 'Bonjur'],
		['Ajouter au dictionnaire', 'addWord', 'Bonjur']
	] as const)('"%s" asks the checker and checks again', async (label, method, arg) => {
		const { port, calls } = fakeSpelling(() => [bonjur]);
		const { host, fields } = await render([seg('Bonjur', 10, 12)]);
		const menu = await rightClick(host, fields()[0], 2);
		([...menu!.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement).click();
		await settle();
		expect(port[method]).toHaveBeenCalledWith(arg);
		expect(calls.length).toBe(2);
	});

	it('a grammar issue shows its message and "Ignorer la règle"; Escape closes the popup only', async () => {
		const issue: SpellIssue = { start: 0, end: 6, word: 'Bonjur', type: 'grammar', message: 'Accord', ruleId: 'R1', suggestions: [] };
		const { port } = fakeSpelling(() => [issue]);
		const { host, fields, key, closed } = await render([seg('Bonjur', 10, 12)]);
		const menu = await rightClick(host, fields()[0], 1);
		expect(menu!.textContent).toContain('Grammaire');
		expect(menu!.textContent).toContain('Accord');
		expect(menu!.textContent).toContain('Aucune suggestion');
		expect([...menu!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Ignorer', 'Ignorer la règle']);
		await key(fields()[0], 'Escape', null);
		expect(host.ownerDocument.querySelector('.corrections-popover')).toBeNull();
		expect(closed()).toBe(0);
		const again = await rightClick(host, fields()[0], 1);
		([...again!.querySelectorAll('button')].find((b) => b.textContent === 'Ignorer la règle') as HTMLButtonElement).click();
		await settle();
		expect(port.ignoreRule).toHaveBeenCalledWith('R1', 'Accord');
	});

	it('a suggestion chosen after the text changed checks again instead of replacing', async () => {
		const { calls } = fakeSpelling(() => [bonjur]);
		const { host, fields, texts, type } = await render([seg('Bonjur', 10, 12)]);
		const menu = await rightClick(host, fields()[0], 1);
		await type(fields()[0], 'Bonjurs');
		(menu!.querySelector('button') as HTMLButtonElement).click();
		await settle();
		expect(texts()).toEqual(['Bonjurs']);
		expect(calls.at(-1)).toBe('Bonjurs');
	});
});
