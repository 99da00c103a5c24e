// A project opening after a crash offers back the takes whose files were whole on disk, placed as
// the recording placed them; the cut ones are told and removed only on the user's word.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import type { Take } from '../../document/types';
import { addDubbingTake } from '../../state/dubbingOps';
import { doc, labels, open } from '../../state/testing';
import type { TakePart } from '../recording/takeFiles';
import {
	closeRecoveryOffer,
	connectTakeRecovery,
	findRecoverableTakes,
	placementOf,
	recoveredTake,
	takeRecoveryOffer,
	type RecoveryPorts
} from '../recording/takeRecovery';
import RecoveredTakesDialog from './RecoveredTakesDialog.svelte';

vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));

const placement = { phraseId: 'b', roleId: 'r1', anchorTime: 4.25, source: 'adr', trimStart: 0, trimEnd: 0.5, recordedAt: '2026-12-17T12:00:00.000Z' };
const part = (takeId: string, state: TakePart['state'], extra: Partial<TakePart> = {}): TakePart => ({
	takeId,
	path: `/data/recordings/p1/${takeId}.wav.part`,
	state,
	bytes: 56 + 864_000 * 4,
	sampleRate: 48_000,
	samples: 864_000,
	placement: null,
	...extra
});

let recovered: string[];
let discarded: string[];
let failRecover: Set<string>;
let writable: boolean;
let ports: RecoveryPorts;
let app: Record<string, unknown> | null = null;

beforeEach(() => {
	open(
		makeDoc({
			id: 'p1',
			roles: [role({ id: 'r1', name: 'Jean', sortOrder: 0 })],
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3 }), phrase({ id: 'b', roleId: 'r1', startTime: 5, endTime: 7 })]
		})
	);
	recovered = [];
	discarded = [];
	failRecover = new Set();
	writable = true;
	ports = {
		list: async () => [
			part('whole', 'complete', { placement }),
			part('open-sizes', 'completable'),
			part('cut', 'incomplete', { samples: 100_000 }),
			part('junk', 'unreadable', { samples: null, sampleRate: null, bytes: 12 })
		],
		recover: async (_p, id) => {
			if (failRecover.has(id)) throw 'rename take: Permission denied (os error 13)';
			recovered.push(id);
			return `/data/recordings/p1/${id}.wav`;
		},
		discard: async (_p, id) => {
			discarded.push(id);
			return true;
		},
		openProjectId: () => doc().metadata.id,
		canWrite: () => writable,
		addTake: (take: Take) => addDubbingTake(take, false, 'Prise récupérée'),
		isoNow: () => '2026-12-18T08:00:00.000Z'
	};
	connectTakeRecovery(ports);
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	closeRecoveryOffer();
	document.body.innerHTML = '';
	vi.restoreAllMocks();
});

const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const listed = (id: string) => [...document.querySelectorAll(`[data-testid="${id}"] li`)].map((li) => li.textContent?.trim());

async function showOffer() {
	app ??= mount(RecoveredTakesDialog, { target: document.body, props: {} });
	await findRecoverableTakes('p1', ports);
	await settle();
}

describe('takes recovered when their project opens', () => {
	it('offers the whole takes, placed where they were recorded, and tells the cut ones', async () => {
		await showOffer();
		expect(document.body.textContent).toContain('Prises récupérées');
		expect(listed('take-recovery-whole')).toEqual(['Réplique 2 · Jean · 18,0 s', 'Placement inconnu · 18,0 s']);
		expect(listed('take-recovery-broken')).toEqual(['Placement inconnu · 2,1 s', 'Placement inconnu']);
		expect(document.body.textContent).toContain('Leurs fichiers restent sur le disque tant que vous ne les supprimez pas.');

		button('Ajouter les prises au projet')!.click();
		await settle();
		expect(recovered).toEqual(['whole', 'open-sizes']);
		const takes = doc().dubbing!.takes;
		expect(takes.map((t) => [t.id, t.phraseId, t.roleId, t.anchorTime, t.duration, t.trimEnd ?? 0, t.recordedAt])).toEqual([
			['whole', 'b', 'r1', 4.25, 18, 0.5, '2026-12-17T12:00:00.000Z'],
			// Without its placement: an orphan at the start, to be reattached by hand.
			['open-sizes', '', '', 0, 18, 0, '2026-12-18T08:00:00.000Z']
		]);
		expect(takes[0].filePath).toBe('/data/recordings/p1/whole.wav');
		expect(doc().dubbing!.selectedTakeByPhrase).toEqual({ b: 'whole', '': 'open-sizes' });
		expect(labels().at(-1)).toBe('Prise récupérée');
		// The cut ones stay until the user removes them.
		expect(discarded).toEqual([]);
		expect(listed('take-recovery-broken')).toHaveLength(2);
		button('Supprimer les prises incomplètes')!.click();
		await settle();
		expect(discarded).toEqual(['cut', 'junk']);
		expect(get(takeRecoveryOffer)).toBeNull();
	});

	it('"Plus tard" keeps every file; a read-only project adds nothing; a failed recovery stays offered', async () => {
		await showOffer();
		button('Plus tard')!.click();
		await settle();
		expect(get(takeRecoveryOffer)).toBeNull();
		expect([recovered, discarded]).toEqual([[], []]);

		writable = false;
		await showOffer();
		expect(document.body.textContent).toContain('Ce projet est en lecture seule');
		expect(button('Ajouter les prises au projet')!.disabled).toBe(true);

		writable = true;
		failRecover.add('open-sizes');
		button('Plus tard')!.click();
		await showOffer();
		button('Ajouter les prises au projet')!.click();
		await settle();
		expect(doc().dubbing!.takes.map((t) => t.id)).toEqual(['whole']);
		expect(listed('take-recovery-whole')).toEqual(['Placement inconnu · 18,0 s']);
		expect(document.body.textContent).toContain("Une prise n'a pas pu être récupérée.");
	});

	it('reads a placement only when it is one', () => {
		expect(placementOf(placement)).toEqual(placement);
		expect(placementOf({ ...placement, trimStart: -1, trimEnd: 'x' })).toMatchObject({ trimStart: 0, trimEnd: 0 });
		for (const bad of [null, 'b', { ...placement, anchorTime: 'x' }, { ...placement, source: 'mic' }, { ...placement, phraseId: 3 }])
			expect(placementOf(bad)).toBeNull();
		const take = recoveredTake(part('t', 'complete', { placement, samples: 24_000 }), '/x/t.wav', 'now');
		expect(take).toEqual({ id: 't', phraseId: 'b', roleId: 'r1', filePath: '/x/t.wav', anchorTime: 4.25, duration: 0.5, source: 'adr', offset: 0, gain: 1, recordedAt: placement.recordedAt, trimEnd: 0.5 });
	});
});
