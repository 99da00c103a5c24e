// The side panel and the takes lane mounted over the project store: the latency field's
// storage, a short drag on a take, deleting the circled take.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { writable } from 'svelte/store';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import type { ProjectDocument, Take } from '../../document/types';
import { doc, open } from '../../state/testing';
import { initialDubbingState, type DubbingEngine, type DubbingStateView } from '../workspace/engine';
import { phrasesOfRole } from '../recording/takeRules';
import MicTab from './MicTab.svelte';
import { currentOs } from '../../state/preferences';
import { DISK_FULL_TEXT } from '../recording/writeErrors';
import TakesLane from './TakesLane.svelte';
import TakesTab from './TakesTab.svelte';
import { TakeSolo } from '../workspace/takeSolo';

let apps: Record<string, unknown>[] = [];
afterEach(() => {
	for (const a of apps) unmount(a);
	apps = [];
	document.body.innerHTML = '';
	vi.restoreAllMocks();
});

const take = (id: string, phraseId: string, anchorTime: number, duration: number): Take => ({
	id,
	phraseId,
	roleId: 'r1',
	filePath: `/rec/${id}.wav`,
	anchorTime,
	offset: 0,
	duration,
	gain: 1,
	recordedAt: '2026-01-01T00:00:00Z',
	source: 'adr'
});

function project(): ProjectDocument {
	return open({
		...makeDoc({
			id: 'p1',
			roles: [role({ id: 'r1', sortOrder: 0 })],
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3 }), phrase({ id: 'b', roleId: 'r1', startTime: 5, endTime: 7 })]
		}),
		dubbing: { takes: [take('ta', 'a', 1, 2), take('tb', 'b', 5, 2)], selectedTakeByPhrase: { a: 'ta', b: 'tb' }, latencyOffset: 0.1, mixBase: 'vo' }
	});
}

function engineStub(): DubbingEngine {
	const state = writable(initialDubbingState());
	return {
		state,
		patch: (p: Partial<DubbingStateView>) => state.update((s) => ({ ...s, ...p })),
		takeCache: { revision: 0 },
		createLevelMeter: () => ({ start: async () => {}, stop: () => {}, level: -Infinity, deviceSampleRate: null }),
		listInputDevices: async () => []
	} as unknown as DubbingEngine;
}

function place<P extends Record<string, unknown>>(component: unknown, props: P): HTMLElement {
	const host = document.createElement('div');
	document.body.appendChild(host);
	apps.push(mount(component as never, { target: host, props: props as never }));
	flushSync();
	return host;
}

describe('microphone latency', () => {
	it.each([
		['800', 0.5, '500'],
		['-250', -0.2, '-200'],
		['', 0.1, '100'],
		['abc', 0.1, '100']
	])('an entry of %s is stored as %s s and shown as %s ms', (typed, stored, shown) => {
		project();
		const host = place(MicTab, { doc: doc(), dub: initialDubbingState(), engine: engineStub(), canWrite: true, cloud: false });
		const field = host.querySelector('input[type="number"]') as HTMLInputElement;
		expect(field.value).toBe('100');
		// happy-dom keeps a number field's text as typed, as WebKit does for its value.
		Object.defineProperty(field, 'value', { configurable: true, writable: true, value: typed });
		field.dispatchEvent(new Event('input', { bubbles: true }));
		field.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		expect(doc().dubbing?.latencyOffset).toBe(stored);
		expect(field.value).toBe(shown);
	});

	it.each([
		['other', 'Micro indisponible.', false],
		['macos', 'Micro indisponible. Sur Mac : Réglages Système > Confidentialité et sécurité > Microphone, autorisez Velmaris.', true]
	] as const)('a capture failure on %s says "%s"', (os, head, mac) => {
		project();
		currentOs.set(os);
		const dub = { ...initialDubbingState(), micError: "Aucun micro n'est disponible." };
		const host = place(MicTab, { doc: doc(), dub, engine: engineStub(), canWrite: true, cloud: false });
		const banner = host.querySelector('.banner.error')!;
		expect(banner.querySelector('p')?.textContent).toBe(head);
		expect(banner.textContent?.includes('Sur Mac')).toBe(mac);
		currentOs.set('other');
	});

	it('a take the full disk refused says so once, with its retry, and nothing of the microphone', () => {
		project();
		const retries: number[] = [];
		const engine = { ...engineStub(), retryPendingTakes: async () => void retries.push(1) } as unknown as DubbingEngine;
		const dub = { ...initialDubbingState(), pendingRetry: [{}], writeError: DISK_FULL_TEXT };
		const host = place(MicTab, { doc: doc(), dub, engine, canWrite: true, cloud: false });
		const banners = [...host.querySelectorAll('.banner.error')];
		expect(banners.map((b) => b.querySelector('p')?.textContent)).toEqual([DISK_FULL_TEXT]);
		expect(host.textContent).not.toContain('Micro indisponible');
		(banners[0].querySelector('button') as HTMLButtonElement).click();
		expect(retries).toEqual([1]);
	});

	it('stores nothing without write access', () => {
		project();
		const host = place(MicTab, { doc: doc(), dub: initialDubbingState(), engine: engineStub(), canWrite: false, cloud: true });
		const field = host.querySelector('input[type="number"]') as HTMLInputElement;
		Object.defineProperty(field, 'value', { configurable: true, writable: true, value: '300' });
		field.dispatchEvent(new Event('change', { bubbles: true }));
		expect(doc().dubbing?.latencyOffset).toBe(0.1);
		expect(host.textContent).toContain('Les prises restent sur cet ordinateur.');
	});
});

describe('takes lane', () => {
	function lane(onSelect: (i: number) => void) {
		const d = project();
		const video = { paused: () => true, play: vi.fn(), pause: vi.fn() };
		const seek = vi.fn();
		const host = place(TakesLane, {
			doc: d,
			queue: phrasesOfRole(d, 'r1'),
			cursorIndex: 0,
			pps: 100,
			scroll: 0,
			recording: false,
			canWrite: true,
			peaks: () => null,
			cacheRevision: 0,
			onSelect,
			seek,
			video
		});
		const canvas = host.querySelector('canvas')!;
		canvas.getBoundingClientRect = () => ({ left: 0, top: 0, right: 1000, bottom: 40, width: 1000, height: 40, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
		const at = (type: string, x: number) => canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: 10, bubbles: true, pointerId: 1 }));
		return { at, seek, video };
	}

	it('a 2-px drag on a take changes nothing and makes its phrase current', () => {
		const selected: number[] = [];
		const { at } = lane((i) => selected.push(i));
		const before = JSON.stringify(doc().dubbing);
		// Take "tb" spans 500–700 px.
		at('pointerdown', 600);
		at('pointermove', 602);
		at('pointerup', 602);
		expect(selected).toEqual([1]);
		expect(JSON.stringify(doc().dubbing)).toBe(before);
	});

	it('a longer drag moves the take; a press beside the takes scrubs the picture', () => {
		const { at, seek } = lane(() => {});
		at('pointerdown', 600);
		at('pointermove', 650);
		at('pointerup', 650);
		expect(doc().dubbing?.takes.find((t) => t.id === 'tb')?.offset).toBeCloseTo(0.5);
		at('pointerdown', 400);
		at('pointerup', 400);
		expect(seek).toHaveBeenCalledWith(4);
	});
});

describe('takes of the current phrase', () => {
	function tab(canWrite: boolean) {
		const d = open({
			...makeDoc({ id: 'p1', roles: [role({ id: 'r1', sortOrder: 0 })], phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour' })] }),
			dubbing: {
				takes: [
					{ ...take('old', 'a', 1, 2), recordedAt: '2026-01-01T00:00:01Z' },
					{ ...take('mid', 'a', 1, 2), recordedAt: '2026-01-01T00:00:02Z' },
					{ ...take('new', 'a', 1, 2), recordedAt: '2026-01-01T00:00:03Z' }
				],
				selectedTakeByPhrase: { a: 'mid' },
				latencyOffset: 0,
				mixBase: 'vo'
			}
		});
		const calls: string[] = [];
		const engine = {
			...engineStub(),
			takeFileExists: async () => true,
			ensureTakeDecoded: () => {},
			takePeaks: () => null,
			takeDecodeFailed: () => false,
			toggleTakeMuted: (id: string) => calls.push(`unmute ${id}`),
			deleteTakeFile: async (path: string) => void calls.push(`delete ${path}`),
			forgetTake: (id: string) => calls.push(`forget ${id}`)
		} as unknown as DubbingEngine;
		const solo = new TakeSolo({ engine: () => engine, native: () => null, pauseVideo: () => {} });
		const dub = { ...initialDubbingState(), roleId: 'r1', mutedTakeIds: ['mid'] };
		const host = place(TakesTab, { doc: d, queue: phrasesOfRole(d, 'r1'), dub, engine, solo, canWrite, rolls: { pre: 1, post: 1 }, videoTime: 0, videoPlaying: false });
		return { host, calls };
	}

	it('lists the takes newest first and deleting the circled one, once confirmed, circles the newest left and says Ctrl+Z brings it back', async () => {
		const { host, calls } = tab(true);
		expect([...host.querySelectorAll('.label')].map((e) => e.textContent)).toEqual(['Prise 3', 'Prise 2', 'Prise 1']);
		const circled = host.querySelector('.row.circled')!;
		expect(circled.querySelector('.label')?.textContent).toBe('Prise 2');
		(circled.querySelector('[aria-label="Supprimer la prise"]') as HTMLButtonElement).click();
		flushSync();
		const confirm = await vi.waitFor(() => {
			const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Supprimer');
			if (!b) throw new Error('no confirmation');
			return b;
		});
		expect(document.body.textContent).toContain('Supprimer cette prise ?');
		expect(document.body.textContent).toContain("supprimé du disque à l'enregistrement du projet. D'ici là, Ctrl+Z le rétablit.");
		confirm.click();
		// The file is not deleted here: it follows its record (set aside until the project is saved).
		await vi.waitFor(() => expect(calls).toEqual(['unmute mid', 'forget mid']));
		expect(doc().dubbing?.takes.map((t) => t.id)).toEqual(['old', 'new']);
		expect(doc().dubbing?.selectedTakeByPhrase).toEqual({ a: 'new' });
	});

	it('without write access a click circles nothing', () => {
		const { host } = tab(false);
		(host.querySelector('[aria-label="Encercler cette prise"]') as HTMLButtonElement).click();
		expect(doc().dubbing?.selectedTakeByPhrase).toEqual({ a: 'mid' });
	});
});
