import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg, trackAt } from '$lib/document/fixtures/builders';
import type { Phrase } from '$lib/document/types';
import { notices } from '$lib/shell/notices';
import { appPreferences, defaultPreferences } from '$lib/state/preferences';
import { open } from '$lib/state/testing';
import { createRecordingContext } from '../band/testing/recordingContext';
import ZoziduDaroduru from './ZoziduDaroduru.svelte';
import { testing as timelinePortsTesting } from './ports';
import { boxesFromStyles, manualFrames } from './testing/frames';
import { fakeEditingPort, type FakePortOptions } from './testing/fakePort';

let app: Record<string, unknown> | null = null;
let host: HTMLDivElement;
let restoreBoxes: () => void;

beforeEach(() => {
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => createRecordingContext().ctx as never);
	Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
	Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 540 });
	restoreBoxes = boxesFromStyles();
	appPreferences.set(defaultPreferences());
	notices.set([]);
	// The project has a phrase of its own: the band must not show it while it works on a port.
	open(makeDoc({ totalDuration: 100, tracks: [trackAt(0)], phrases: [phrase({ id: 'own', startTime: 1, endTime: 2 })] }));
});

afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.restoreAllMocks();
	restoreBoxes();
	timelinePortsTesting.reset();
	delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
	delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const cueA = () => phrase({ id: 'a', startTime: 10, endTime: 12, text: 'Hello', segments: [seg('Hello', 10, 12)] });
const cueB = () => phrase({ id: 'b', startTime: 20, endTime: 21, text: 'Bye', segments: [seg('Bye', 20, 21)] });

function render(cues: Phrase[], opts: FakePortOptions = {}) {
	const fake = fakeEditingPort(cues, opts);
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(ZoziduDaroduru, { target: host, props: { frames: manualFrames().frames, editingPort: fake.port, overridePixelsPerSecond: 200 } });
	flushSync();
	const hit = (id: string) => host.querySelector(`[data-timeline-cue="${id}"]`) as HTMLButtonElement;
	// Cue boxes are in band pixels (time × 200); pointer x is given the same way.
	const press = (id: string, x: number, dx: number, init: PointerEventInit = {}) => {
		const el = hit(id);
		el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x, ...init }));
		if (dx !== 0) el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x + dx, ...init }));
		el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x + dx, ...init }));
		flushSync();
	};
	return { ...fake, hit, press };
}

const warnings = () => get(notices).filter((n) => n.kind === 'warn').map((n) => n.message);

describe('the band on an editing port', () => {
	it('shows the port cues as buttons instead of the project phrase blocks', () => {
		const { hit } = render([cueA(), phrase({ id: 'e', startTime: 30, endTime: 31, text: '' })]);
		expect(host.querySelector('.tl-phrase-block')).toBeNull();
		expect(hit('a').getAttribute('aria-label')).toBe('Hello');
		expect(hit('e').getAttribute('aria-label')).toBe('Réplique vide');
		expect(host.querySelector('[data-timeline-cue="own"]')).toBeNull();
		// The sidebar offers no track editing on a version.
		expect(host.querySelector('.tl-add-track')).toBeNull();
	});

	it('leaves the band context menu to nobody', () => {
		render([cueA()]);
		const canvas = host.querySelectorAll('canvas.layer')[1] as HTMLCanvasElement;
		const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 100, clientY: 100 });
		canvas.dispatchEvent(e);
		flushSync();
		expect(e.defaultPrevented).toBe(true);
		expect(document.querySelector('.tl-context-menu')).toBeNull();
	});

	it.each([
		// name, options, press x, pointer move, start and end expected (null: no command)
		['a 7-px move at 200 px/s and 25 fps is one frame', {}, 2200, 7, [10.04, 12.04]],
		['a 2-px move is no drag', {}, 2200, 2, null],
		['a start edge stops 0.05 s before the end', {}, 2003, 2000, [11.95, 12]],
		['an end edge dragged left keeps 0.05 s', {}, 2397, -2000, [10, 10.05]],
		['a read-only version does not move', { readOnly: true }, 2200, 40, null],
		['a locked cue does not move', { locked: ['a'] }, 2200, 40, null]
	])('%s', (_, opts, x, dx, expected) => {
		const { press, commits, port } = render([cueA()], opts as FakePortOptions);
		press('a', x as number, dx as number);
		const a = port.read().phrases.find((p) => p.id === 'a')!;
		if (expected === null) {
			expect(commits).toEqual([]);
			expect([a.startTime, a.endTime]).toEqual([10, 12]);
			return;
		}
		expect(commits.map((c) => [c.command.kind, c.label])).toEqual([['replace-cues', 'Recaler les répliques']]);
		expect(a.startTime).toBeCloseTo((expected as number[])[0], 9);
		expect(a.endTime).toBeCloseTo((expected as number[])[1], 9);
	});

	it('shows a selection made elsewhere through the port at once, and its clearing', () => {
		const { hit, port } = render([cueA(), cueB()]);
		const pressed = () => [hit('a'), hit('b')].map((b) => b.getAttribute('aria-pressed'));
		expect(pressed()).toEqual(['false', 'false']);
		port.select(['b']);
		flushSync();
		expect(pressed()).toEqual(['false', 'true']);
		expect(hit('b').parentElement!.classList.contains('selected')).toBe(true);
		port.select([]);
		flushSync();
		expect(pressed()).toEqual(['false', 'false']);
	});

	it('moves every selected cue together', () => {
		const { press, port } = render([cueA(), cueB()]);
		press('a', 2200, 0);
		press('b', 4100, 0, { ctrlKey: true });
		expect([...port.selectedIds()].sort()).toEqual(['a', 'b']);
		// 25 px at 200 px/s is 3.125 frames: both move by 3 frames.
		press('a', 2200, 25);
		const starts = port.read().phrases.map((p) => p.startTime);
		expect(starts[0]).toBeCloseTo(10.12, 9);
		expect(starts[1]).toBeCloseTo(20.12, 9);
	});

	it('warns and changes nothing when the cue changed during the drag or the port refuses', () => {
		const first = render([cueA()]);
		const el = first.hit('a');
		el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 2200 }));
		el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 2240 }));
		first.replace('a', { text: 'Changé' });
		el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 2240 }));
		flushSync();
		expect(first.commits).toEqual([]);
		expect(first.port.read().phrases[0].startTime).toBe(10);

		first.state.refuse = 'Une piste sélectionnée est verrouillée.';
		first.press('a', 2200, 40);
		expect(first.port.read().phrases[0].startTime).toBe(10);
		expect(warnings()).toEqual(['Une réplique a changé pendant le déplacement. Réessayez.', 'Une piste sélectionnée est verrouillée.']);
	});
});

async function openEditor(hit: HTMLButtonElement) {
	hit.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 2390 }));
	await tick();
	await tick();
	flushSync();
	return host.querySelector('.tl-cue-editor') as HTMLElement | null;
}

function type(editor: HTMLElement, text: string, key = 'Enter') {
	const input = editor.querySelector('input') as HTMLInputElement;
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
	flushSync();
}

describe('editing a cue on the band', () => {
	it('saves the typed text as one "Modifier le texte" command with plain formatting', async () => {
		const { hit, commits, port } = render([cueA()]);
		const editor = await openEditor(hit('a'));
		expect(editor?.getAttribute('aria-label')).toBe('Édition de la réplique');
		type(editor!, 'Salut');
		expect(commits.map((c) => c.label)).toEqual(['Modifier le texte']);
		expect(port.read().phrases[0]).toMatchObject({ text: 'Salut', formatting: { isBold: false, isItalic: false, hasUnderline: false } });
		expect(host.querySelector('.tl-cue-editor')).toBeNull();
	});

	it('keeps the editor open with a warning when the cue changed meanwhile', async () => {
		const { hit, commits, replace } = render([cueA()]);
		const editor = await openEditor(hit('a'));
		replace('a', { startTime: 10.5 });
		type(editor!, 'Salut');
		expect(commits).toEqual([]);
		expect(warnings()).toEqual(['La réplique a changé. Copiez votre saisie avant de fermer.']);
		expect((host.querySelector('.tl-cue-editor input') as HTMLInputElement).value).toBe('Salut');
	});

	it('keeps the typing when the port refuses the save', async () => {
		const { hit, port, state } = render([cueA()]);
		const editor = await openEditor(hit('a'));
		state.refuse = 'Cette bande est en lecture seule.';
		type(editor!, 'Salut');
		expect(port.read().phrases[0].text).toBe('Hello');
		expect(warnings()).toEqual(['Cette bande est en lecture seule.']);
		expect(host.querySelector('.tl-cue-editor')).not.toBeNull();
	});

	it('Escape leaves without a command', async () => {
		const { hit, commits } = render([cueA()]);
		type((await openEditor(hit('a')))!, 'Salut', 'Escape');
		expect(commits).toEqual([]);
		expect(host.querySelector('.tl-cue-editor')).toBeNull();
	});

	it('opens the source read-only and commits nothing', async () => {
		const { hit, commits } = render([cueA()], { kind: 'source' });
		expect(hit('a').title).toBe('Double-cliquez pour sélectionner le texte VO');
		const editor = await openEditor(hit('a'));
		expect(editor?.getAttribute('aria-label')).toBe('Texte de la réplique en lecture seule');
		expect((editor!.querySelector('input') as HTMLInputElement).readOnly).toBe(true);
		type(editor!, 'Salut');
		expect(commits).toEqual([]);
		expect(host.querySelector('.tl-cue-editor')).toBeNull();
	});

	it('ends editing when the cue leaves the selection', async () => {
		const { hit, press } = render([cueA(), cueB()]);
		await openEditor(hit('a'));
		press('b', 4100, 0);
		expect(host.querySelector('.tl-cue-editor')).toBeNull();
	});

	it('ends editing when the port selects another cue from elsewhere', async () => {
		const { hit, port } = render([cueA(), cueB()]);
		await openEditor(hit('a'));
		port.select(['b']);
		flushSync();
		expect(host.querySelector('.tl-cue-editor')).toBeNull();
	});
});

describe('the cue menu on the band', () => {
	it('opens on a right click, joins the cue to the selection and swallows its first 250 ms', () => {
		vi.useFakeTimers({ toFake: ['performance'] });
		try {
			const { hit, press, port } = render([cueA(), cueB()]);
			press('a', 2200, 0);
			hit('b').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 4100, clientY: 10 }));
			flushSync();
			expect([...port.selectedIds()].sort()).toEqual(['a', 'b']);
			const del = [...document.querySelectorAll('.tl-context-menu button')].find((b) => b.textContent?.includes('Supprimer les répliques (2)')) as HTMLButtonElement;
			del.click();
			flushSync();
			expect(port.read().phrases).toHaveLength(2);
			vi.advanceTimersByTime(300);
			del.click();
			flushSync();
			expect(port.read().phrases).toHaveLength(0);
			expect(document.querySelector('.tl-context-menu')).toBeNull();
		} finally {
			vi.useRealTimers();
		}
	});

	it('shows the texts in a dialog when the clipboard refuses them', async () => {
		Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
		vi.useFakeTimers({ toFake: ['performance'] });
		try {
			const { hit } = render([cueA()]);
			hit('a').dispatchEvent(new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true }));
			flushSync();
			vi.advanceTimersByTime(300);
			const copy = [...document.querySelectorAll('.tl-context-menu button')].find((b) => b.textContent?.includes('Copier le texte')) as HTMLButtonElement;
			copy.click();
			await vi.waitFor(() => expect(document.querySelector('textarea[aria-label="Textes à copier"]')).not.toBeNull());
			expect((document.querySelector('textarea[aria-label="Textes à copier"]') as HTMLTextAreaElement).value).toBe('Hello');
			expect(document.body.textContent).toContain('La copie directe est indisponible.');
		} finally {
			vi.useRealTimers();
			delete (navigator as { clipboard?: unknown }).clipboard;
		}
	});
});

describe('language band labels', () => {
	it('label the source and the version instead of the track sidebar', () => {
		const fake = fakeEditingPort([cueA()], { tracks: [trackAt(0), trackAt(1)] });
		fake.port.groups = [
			{ firstTrack: 0, isSource: true, readOnly: true, title: 'VO' },
			{ firstTrack: 1, isSource: false, readOnly: false, title: 'EN' }
		];
		host = document.createElement('div');
		document.body.appendChild(host);
		app = mount(ZoziduDaroduru, { target: host, props: { frames: manualFrames().frames, editingPort: fake.port } });
		flushSync();
		const labels = host.querySelector('[aria-label="Langues de la bande"]') as HTMLElement;
		expect(host.querySelector('.tl-sidebar')).toBeNull();
		expect(labels.style.width).toBe('104px');
		expect([...labels.querySelectorAll('.tl-band-label')].map((l) => l.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['VO Référence', 'EN Adaptation']);
		expect((host.querySelector('.canvas-viewport') as HTMLElement).style.left).toBe('104px');
	});
});

describe('the minimap of a language band', () => {
	it('shows only the version tracks the port names', () => {
		const fake = fakeEditingPort([cueA(), phrase({ id: 'src', startTime: 30, endTime: 32, trackId: 1 })], { tracks: [trackAt(0), trackAt(1)] });
		(fake.port as { minimapTrackIds?: number[] }).minimapTrackIds = [1];
		host = document.createElement('div');
		document.body.appendChild(host);
		const drawn: number[] = [];
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
			const rec = createRecordingContext().ctx as unknown as Record<string, unknown>;
			// Each paint clears first: count the bars of the last one.
			if (this.classList.contains('tl-minimap')) {
				rec.clearRect = () => (drawn.length = 0);
				rec.rect = rec.roundRect = () => drawn.push(1);
			}
			return rec as never;
		});
		app = mount(ZoziduDaroduru, { target: host, props: { frames: manualFrames().frames, editingPort: fake.port } });
		flushSync();
		expect(drawn.length).toBe(1);
	});
});

describe('scrolling while a cue is edited', () => {
	it('keeps the edited cue and its editor when the band scrolls far from it', async () => {
		const { hit } = render([cueA(), phrase({ id: 'far', startTime: 90, endTime: 91, text: 'Loin' })]);
		await openEditor(hit('a'));
		const wheel = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 16_000 });
		for (const k of ['ctrlKey', 'metaKey', 'shiftKey', 'altKey'] as const) Object.defineProperty(wheel, k, { value: false });
		host.querySelector('.canvas-timeline-root')!.dispatchEvent(wheel);
		flushSync();
		expect(hit('far')).not.toBeNull();
		expect(host.querySelector('.tl-cue-editor')).not.toBeNull();
	});
});
