import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg, trackAt } from '$lib/document/fixtures/builders';
import type { Phrase } from '$lib/document/types';
import type { EditingPort } from '$lib/band/editingPorts';
import { notices } from '$lib/shell/notices';
import { open } from '$lib/state/testing';
import { cueDragDelta, releaseCueDrag, saveCueText } from './cueDrag';

const cue = (id: string, s: number, e: number) => phrase({ id, startTime: s, endTime: e, segments: [seg('Hello', s, e)] });

function fakePort(list: Phrase[], refuse?: string) {
	const commits: { command: unknown; label?: string }[] = [];
	const port = {
		scope: { kind: 'version', id: 'v-en' },
		read: () => ({ phrases: list.map((p) => structuredClone(p)), tracks: [trackAt(0)] }),
		readOnly: false,
		isCueLocked: () => false,
		mergeEligibility: () => ({ ok: true }),
		selectedIds: () => new Set<string>(),
		select: () => {},
		commit: (command: unknown, o?: { label?: string }) => {
			if (refuse) throw new Error(refuse);
			commits.push({ command, label: o?.label });
		}
	} as unknown as EditingPort;
	return { port, commits };
}

describe('cue lane drags', () => {
	beforeEach(() => {
		notices.set([]);
		open(makeDoc({ totalDuration: 100 }));
	});

	it.each([
		['7 px at 200 px/s and 25 fps is one frame', 'move', 7, 0, 1, [{ startTime: 10, endTime: 12 }], 0.04],
		['scrolling counts with the pointer', 'move', 7, 13, 1, [{ startTime: 10, endTime: 12 }], 0.12],
		['a displayed half-size band doubles the pointer move', 'move', 7, 0, 0.5, [{ startTime: 10, endTime: 12 }], 0.08],
		['a start edge keeps 0.05 s', 'start', 10_000, 0, 1, [{ startTime: 10, endTime: 12 }], 1.95],
		['an end edge keeps 0.05 s', 'end', -10_000, 0, 1, [{ startTime: 10, endTime: 12 }], -1.95],
		['several cues stop at 0 together', 'move', -100_000, 0, 1, [{ startTime: 10, endTime: 12 }, { startTime: 4, endTime: 5 }], -4],
		['several cues stop at the end together', 'move', 100_000, 0, 1, [{ startTime: 10, endTime: 12 }, { startTime: 90, endTime: 95 }], 5]
	])('%s', (_, kind, dx, scrollChange, zoom, cues, expected) => {
		expect(cueDragDelta({ kind: kind as 'move', dx, scrollChange, zoom, pps: 200, fps: 25, total: 100, cues })).toBeCloseTo(expected, 9);
	});

	it('sends one "replace-cues" with the moved cues and their segments', () => {
		const a = cue('a', 10, 12);
		const { port, commits } = fakePort([a]);
		expect(releaseCueDrag(port, [a], 'move', 0.04)).toBe(true);
		const cmd = commits[0].command as { kind: string; upserts: Phrase[] };
		expect(commits[0].label).toBe('Recaler les répliques');
		expect(cmd.kind).toBe('replace-cues');
		expect(cmd.upserts[0]).toMatchObject({ startTime: 10.04, endTime: 12.04 });
		expect(cmd.upserts[0].segments[0]).toMatchObject({ startTime: 10.04, endTime: 12.04 });
	});

	it('refuses a drag when a cue changed meanwhile, with a warning', () => {
		const a = cue('a', 10, 12);
		const { port, commits } = fakePort([{ ...a, text: 'changé' }]);
		expect(releaseCueDrag(port, [a], 'move', 0.04)).toBe(false);
		expect(commits).toEqual([]);
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual([['Une réplique a changé pendant le déplacement. Réessayez.', 'warn']]);
	});

	it('turns a port refusal into a warning', () => {
		const a = cue('a', 10, 12);
		const { port } = fakePort([a], 'Version en lecture seule.');
		expect(releaseCueDrag(port, [a], 'move', 0.04)).toBe(false);
		expect(get(notices)[0]).toMatchObject({ message: 'Version en lecture seule.', kind: 'warn' });
	});

	it('keeps the editor open, warned, when the cue changed while it was edited', () => {
		const a = cue('a', 10, 12);
		const snapshot = JSON.stringify(a);
		const { port, commits } = fakePort([{ ...a, startTime: 11 }]);
		expect(saveCueText(port, snapshot, 'a', [seg('Bye', 10, 12)])).toBe('stale');
		expect(commits).toEqual([]);
		expect(get(notices)[0].message).toBe('La réplique a changé. Copiez votre saisie avant de fermer.');
	});

	it('saves edited text as one "Modifier le texte" command', () => {
		const a = cue('a', 10, 12);
		const { port, commits } = fakePort([a]);
		expect(saveCueText(port, JSON.stringify(port.read().phrases[0]), 'a', [seg('Bye', 10, 12)])).toBe('saved');
		expect(commits[0].label).toBe('Modifier le texte');
		expect((commits[0].command as { upserts: Phrase[] }).upserts[0]).toMatchObject({ text: 'Bye' });
	});
});
