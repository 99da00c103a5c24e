// Takes left unwritten hold a project switch, the editor's exit and the window's close until the
// user has them written again or lets them go.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import { projectSwitchAllowed } from '../../editor/projectSwitchGuards';
import { handleMainCloseRequest } from '../../shell/closeGuards';
import { currentProject } from '../../state/project';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import { recordingState, registerPendingTakesGuards, resetDubbingState, setPendingTakesQuestion, type PendingTake } from './index';
import type { PendingTakesAnswer } from './pendingGuard';
import { testing as recordingPortsTesting } from './ports';

const pending = (projectId: string): PendingTake => ({
	phraseId: 'ph1',
	roleId: 'r1',
	samples: new Float32Array(480),
	sampleRate: 48_000,
	anchorTime: 4,
	source: 'adr',
	trimStart: 0,
	trimEnd: 0,
	projectId
});

let writeFails: boolean[];
let answers: PendingTakesAnswer[];
let asked: number;
let offGuards: () => void;
let restorePorts: () => void;

const writes = () => mockCalls().filter((c) => c.cmd === 'write_take_file').length;
const takes = () => get(currentProject)?.dubbing?.takes ?? [];

beforeEach(() => {
	const doc = makeDoc({ id: 'p1' });
	doc.dubbing = { takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: 'vo' };
	currentProject.set(doc);
	writeFails = [];
	answers = [];
	asked = 0;
	mockIPC((cmd) => {
		if (cmd === 'write_take_file') {
			if (writeFails.shift()) throw 'Espace disque insuffisant';
			return '/data/recordings/p1/t.wav';
		}
		return null;
	});
	setPendingTakesQuestion(async () => {
		asked += 1;
		return answers.shift() ?? 'continue';
	});
	let n = 0;
	restorePorts = recordingPortsTesting.use({ randomId: () => `t${++n}`, isoNow: () => '2026-12-17T12:00:00.000Z' });
	offGuards = registerPendingTakesGuards();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	offGuards();
	setPendingTakesQuestion(null);
	restorePorts();
	resetDubbingState();
	clearMocks();
	currentProject.set(null);
	vi.restoreAllMocks();
});

describe('before another project opens or the editor closes', () => {
	it.each([
		['"Réessayer" writes the takes and the switch goes on', ['retry'], [false], 1, 1, 1],
		['"Continuer sans elles" lets them go', ['continue'], [], 1, 0, 0],
		['a retry that fails again asks again', ['retry', 'continue'], [true], 2, 1, 0]
	] as const)('%s', async (_name, given, fails, questions, written, added) => {
		// Another project (an id), then the editor's exit (null).
		for (const to of ['p2', null]) {
			recordingState.update((s) => ({ ...s, pendingRetry: [pending('p1')] }));
			asked = 0;
			answers = [...given];
			writeFails = [...fails];
			const before = writes();
			const beforeTakes = takes().length;
			await expect(projectSwitchAllowed({ to })).resolves.toBe(true);
			expect([asked, writes() - before, takes().length - beforeTakes]).toEqual([questions, written, added]);
			expect(get(recordingState).pendingRetry).toEqual([]);
		}
	});

	it('asks nothing without unwritten takes of the open project', async () => {
		recordingState.update((s) => ({ ...s, pendingRetry: [pending('other')] }));
		await expect(projectSwitchAllowed({ to: 'p2' })).resolves.toBe(true);
		expect(asked).toBe(0);
	});
});

describe("the window's close", () => {
	it('waits for the answer, then closes', async () => {
		recordingState.update((s) => ({ ...s, pendingRetry: [pending('p1')] }));
		let answer!: (a: PendingTakesAnswer) => void;
		setPendingTakesQuestion(() => new Promise((resolve) => (answer = resolve)));
		const preventDefault = vi.fn();
		const closing = handleMainCloseRequest({ preventDefault } as never);
		await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
		expect(preventDefault).toHaveBeenCalled();
		expect(mockCalls().some((c) => c.cmd === 'plugin:window|destroy')).toBe(false);
		answer('retry');
		await closing;
		expect(takes()).toHaveLength(1);
		expect(mockCalls().some((c) => c.cmd === 'plugin:window|destroy')).toBe(true);
	});
});
