// The native engine is told once when the first microphone opens and once when the last closes.
import { afterEach, describe, expect, it } from 'vitest';
import { nativePlayerState } from '../../playback/sharedVideoStores';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import { acquireRecordingOutput, openCaptures } from './outputFlag';

const engine = (active: boolean) =>
	nativePlayerState.update((s) => ({ ...s, active, current: active ? ({} as never) : null }));
const flags = () => mockCalls().filter((c) => c.cmd === 'audio_set_recording_active').map((c) => c.args.active);

afterEach(() => {
	engine(false);
	clearMocks();
});

describe('the recording output flag', () => {
	it('is raised by the first capture and lowered by the last release, each release acting once', async () => {
		mockIPC(() => null);
		engine(true);
		const [a, b] = await Promise.all([acquireRecordingOutput(), acquireRecordingOutput()]);
		expect(flags()).toEqual([true]);
		await a();
		await a();
		expect([flags(), openCaptures()]).toEqual([[true], 1]);
		await b();
		expect([flags(), openCaptures()]).toEqual([[true, false], 0]);
	});

	it('is not sent when the web view plays the sound itself', async () => {
		mockIPC(() => null);
		const release = await acquireRecordingOutput();
		await release();
		expect(flags()).toEqual([]);
	});

	it.each([
		['the engine\'s message', { message: 'Sortie occupée' }, 'Sortie occupée'],
		['no message', 'x', 'La sortie audio ne répond pas. Actualisez les appareils ou choisissez une autre sortie.']
	])('a refusal with %s fails the capture', async (_name, refusal, text) => {
		mockIPC(() => {
			throw refusal;
		});
		engine(true);
		await expect(acquireRecordingOutput()).rejects.toThrow(text);
		expect(openCaptures()).toBe(0);
	});
});
