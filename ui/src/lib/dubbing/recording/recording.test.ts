// Recording takes against a fake microphone (known samples through the real capture worklet), a
// fake video element and a clock the test moves; the take files through a fake host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase } from '../../document/fixtures/builders';
import type { Phrase, ProjectDocument } from '../../document/types';
import { sharedVideoElement } from '../../playback/sharedVideoStores';
import { currentProject, scheduledStopTime } from '../../state/project';
import { DEFAULT_STORE_PREFERENCES, setStorePorts, testing as storeTesting } from '../../state/ports';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import {
	cancelTake,
	recordingState,
	recordPhraseTake,
	resetDubbingState,
	retryPendingTakes,
	startContinuousTake,
	stopContinuousTake
} from './index';
import { CATCH_UP_WAIT_MS, FIRST_BLOCK_WAIT_MS, NO_SOUND_TEXT } from './micRecorder';
import { testing as recordingPortsTesting } from './ports';
import { FakeCapture, FakeClock, FakeVideo, ramp, RENDER_BLOCK } from './testing/fakeCapture';
import { dubbingEngine } from '../workspace/engine';
import { assetUrl } from '../../export/overlay/assetUrl';
import { takeWavHeader } from './wav';
import { DISK_FULL_TEXT } from './writeErrors';

const RATE = 48_000;
const PRE = 2;
const POST = 1;

interface Written {
	projectId: string;
	takeId: string;
	wav: Uint8Array;
}

let clock: FakeClock;
let capture: FakeCapture;
let video: FakeVideo;
let restorePorts: () => void;
let written: Written[];
let deleted: Record<string, unknown>[];
let failWrites: unknown;
let writeGate: Promise<void> | null;
let ids: number;

const project = (phrases: Phrase[], latency = 0): ProjectDocument => {
	const doc = makeDoc({ id: 'p1', phrases, totalDuration: 600 });
	doc.dubbing = { takes: [], selectedTakeByPhrase: {}, latencyOffset: latency, mixBase: 'vo' };
	return doc;
};
const takes = () => get(currentProject)?.dubbing?.takes ?? [];
const state = () => get(recordingState);
const samplesOf = (w: Written) => new Float32Array(w.wav.slice(56).buffer);

beforeEach(() => {
	clock = new FakeClock();
	clock.ms = 1000;
	capture = new FakeCapture(clock);
	ids = 0;
	restorePorts = recordingPortsTesting.use({ ...capture.ports(), randomId: () => `take-${++ids}` });
	video = new FakeVideo();
	sharedVideoElement.set(video as unknown as HTMLVideoElement);
	setStorePorts({
		sharedVideo: {
			currentTime: () => video.currentTime,
			seek: (t) => void (video.currentTime = t),
			play: () => void video.play(),
			reset: () => {}
		},
		preferences: { get: () => ({ ...DEFAULT_STORE_PREFERENCES, preRollSec: PRE, postRollSec: POST }) }
	});
	written = [];
	deleted = [];
	failWrites = null;
	writeGate = null;
	mockIPC(async (cmd, args, body) => {
		if (cmd === 'write_take_file') {
			const nl = body!.indexOf(10);
			const header = JSON.parse(new TextDecoder().decode(body!.subarray(0, nl)));
			if (writeGate) await writeGate;
			if (failWrites) throw failWrites;
			written.push({ ...header, wav: body!.slice(nl + 1) });
			return `/data/recordings/${header.projectId}/${header.takeId}.wav`;
		}
		if (cmd === 'delete_take_file') {
			deleted.push(args);
			return true;
		}
		return null;
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	resetDubbingState();
	clearMocks();
	storeTesting.reset();
	restorePorts();
	currentProject.set(null);
	sharedVideoElement.set(null);
	scheduledStopTime.set(null);
	vi.restoreAllMocks();
	vi.useRealTimers();
});

// Every microtask queued so far runs before a new task: the recorder has reacted to what the
// test just did.
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Waits for the take's microphone to open and gives it `sec` seconds of sound from the start of
 * one ramp: the take waits for its first sound before it starts the picture.
 */
async function micSounds(sec: number) {
	await vi.waitFor(() => expect(capture.listening).toBe(true));
	fed = 0;
	feed(sec);
}

let fed = 0;
/**
 * Feeds the next `sec` seconds of one continuous ramp, the clock moving with it block by block as
 * a microphone delivers; `burst` delivers them all at once, as a page's thread held back does.
 */
function feed(sec: number, burst = false) {
	const n = Math.round(sec * RATE);
	capture.feed(ramp(n, fed), burst ? 0 : RATE);
	fed += n;
}

/**
 * Starts a one-phrase take and plays it: `lead` seconds of samples before the picture starts at
 * its cue, then `length` seconds while it plays, with an optional stall of `dur` seconds `at`
 * seconds in (the microphone runs on through it). Answers the take's promise, still running.
 */
async function playAdr(p: Phrase, lead: number, length: number, opts: { stall?: [number, number] } = {}) {
	const played = video.nextPlay();
	const done = recordPhraseTake(p);
	await micSounds(lead);
	await played;
	const cue = video.currentTime;
	video.emit('playing');
	await flush();
	if (opts.stall) {
		const [at, dur] = opts.stall;
		feed(at);
		video.emit('waiting');
		feed(dur);
		video.emit('playing');
		feed(length - at);
	} else {
		feed(length);
	}
	return { done, cue };
}

/** The picture reaches the stop time and the video host pauses it there. */
function scheduledStop(p: Phrase) {
	video.currentTime = p.endTime + POST;
	scheduledStopTime.set(null);
	video.pause();
}

describe('a one-phrase take', () => {
	it('is placed at V − (P − firstChunkAt) / 1000 + L, written as a float WAV and circled', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p], 0.05));
		const { done } = await playAdr(p, 0.4, 3);
		// The cue: the picture was sent to S = start − pre-roll and plays on to end + post-roll.
		expect(get(scheduledStopTime)).toBe(13);
		expect(state()).toMatchObject({ isRecording: true, recordingPhraseId: 'ph1' });
		scheduledStop(p);
		await done;

		expect(written).toHaveLength(1);
		const [take] = takes();
		// V = 8 (the cue), P − firstChunkAt = 400 ms, L = 0.05.
		expect(take.anchorTime).toBeCloseTo(8 - 0.4 + 0.05, 9);
		expect(take).toMatchObject({ id: 'take-1', phraseId: 'ph1', roleId: 'r1', source: 'adr', offset: 0, gain: 1, filePath: '/data/recordings/p1/take-1.wav' });
		expect(take.duration).toBeCloseTo(3.4, 9);
		expect('trimStart' in take || 'trimEnd' in take).toBe(false);
		expect(get(currentProject)!.dubbing!.selectedTakeByPhrase).toEqual({ ph1: 'take-1' });
		// The file: the header, then every captured sample unchanged.
		const w = written[0];
		expect([w.projectId, w.takeId]).toEqual(['p1', 'take-1']);
		// Beside the file until it is in place, what places the take again after a crash.
		expect((w as Written & { take?: unknown }).take).toEqual({
			phraseId: 'ph1',
			roleId: 'r1',
			anchorTime: take.anchorTime,
			source: 'adr',
			trimStart: 0,
			trimEnd: 0,
			recordedAt: take.recordedAt
		});
		const count = Math.round(3.4 * RATE);
		expect([...w.wav.subarray(0, 56)]).toEqual([...takeWavHeader(count, RATE)]);
		const expected = ramp(count);
		const samples = samplesOf(w);
		expect(samples.length).toBe(count);
		expect(samples.every((v, i) => v === expected[i])).toBe(true);
		// The raw signal was asked for, and everything opened was released.
		expect(capture.constraints[0]).toEqual({
			audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
			video: false
		});
		expect(capture.modules).toEqual(['/worklets/recorder-processor.js']);
		expect([capture.openTracks, capture.openContexts]).toEqual([0, 0]);
		expect(state()).toMatchObject({ isRecording: false, recordingPhraseId: null, micError: null, notice: null });
		// Back to the phrase's start.
		expect(video.currentTime).toBe(10);
	});

	it.each([
		['a phrase starting inside the pre-roll is cued from 0', 0.5, 0],
		['a later phrase is cued pre-roll seconds before it', 10, 8]
	])('%s', async (_name, start, cue) => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: start, endTime: start + 1 });
		currentProject.set(project([p]));
		const { done, cue: cuedAt } = await playAdr(p, 0.1, 1);
		expect(cuedAt).toBe(cue);
		scheduledStop(p);
		await done;
		expect(takes()[0].anchorTime).toBeCloseTo(cue - 0.1, 9);
	});

	it.each([
		['a pause by the user discards the take', 11, true, 0],
		['a pause within 0.3 s of the stop keeps it', 12.8, true, 1],
		['a pause of the video host at the stop keeps it', 11, false, 1]
	])('%s', async (_name, at, stillScheduled, kept) => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const { done } = await playAdr(p, 0.1, 1);
		video.currentTime = at;
		if (!stillScheduled) scheduledStopTime.set(null);
		video.pause();
		await done;
		expect([written.length, takes().length]).toEqual([kept, kept]);
		expect(state().isRecording).toBe(false);
		expect([capture.openTracks, capture.openContexts]).toEqual([0, 0]);
	});

	it.each([
		['a 1.25 s stall is cut out and noticed as 1,3 s', 1.25, 'La vidéo a calé 1,3 s pendant la prise'],
		['a 0.04 s stall is cut out without a notice', 0.04, null]
	])('%s', async (_name, stall, notice) => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		recordingState.update((s) => ({ ...s, notice: 'ancienne' }));
		const { done } = await playAdr(p, 0.5, 3, { stall: [1, stall] });
		scheduledStop(p);
		await done;
		const cut = Math.round(stall * RATE);
		const samples = samplesOf(written[0]);
		// The file is the stall shorter than the microphone's run.
		expect(samples.length).toBe(fed - cut);
		expect(takes()[0].duration).toBeCloseTo(3.5, 9);
		// The stall began 1.5 s after the first block: what follows it in the file came after it.
		const at = Math.round(1.5 * RATE);
		expect(samples[at - 1]).toBe(ramp(1, at - 1)[0]);
		expect(samples[at]).toBe(ramp(1, at + cut)[0]);
		if (notice) expect(state().notice).toContain(notice);
		else expect(state().notice).toBeNull();
	});
});

describe('a take just recorded, heard back and drawn', () => {
	/** A buffer as Web Audio makes one outside a context, holding what is copied into it. */
	function fakeBuffer(options: AudioBufferOptions) {
		const data = new Float32Array(options.length);
		return {
			length: options.length,
			sampleRate: options.sampleRate,
			duration: options.length / options.sampleRate,
			numberOfChannels: 1,
			copyToChannel: (source: Float32Array, _channel: number, at = 0) => data.set(source, at),
			getChannelData: () => data
		} as unknown as AudioBuffer;
	}

	it.each([
		['the new take comes from its samples: its file is neither asked about nor read back', true],
		['an older take of the project is looked for and read from its file', false]
	])('%s', async (_name, recorded) => {
		const undo = recordingPortsTesting.use({ createAudioBuffer: fakeBuffer });
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const { done } = await playAdr(p, 0.2, 1);
		scheduledStop(p);
		await done;
		const [made] = takes();
		const take = recorded ? made : { ...made, id: 'older', filePath: '/data/recordings/p1/older.wav' };
		const engine = dubbingEngine();
		const fetched = vi.spyOn(globalThis, 'fetch');
		const asked = mockCalls().length;
		const exists = await engine.takeFileExists(take.filePath);
		engine.ensureTakeDecoded(take.id, take.filePath);
		await flush();
		const commands = mockCalls().slice(asked).map((c) => c.cmd);
		const reads = fetched.mock.calls.map(([input]) => String(input)).filter((url) => url === assetUrl(take.filePath));
		if (recorded) {
			expect([exists, commands, reads]).toEqual([true, [], []]);
			// What the lanes and the players use is the take as it was captured.
			const samples = samplesOf(written[0]);
			expect([...engine.takeBuffer(take.id)!.getChannelData(0)]).toEqual([...samples]);
			const peaks = engine.takePeaks(take.id)!;
			expect(peaks.length).toBe(Math.round(take.duration * 200));
			// A rising ramp peaks at each slice's last sample.
			const per = samples.length / peaks.length;
			expect([peaks[0], peaks[peaks.length - 1]]).toEqual([samples[Math.round(per) - 1], samples[samples.length - 1]]);
		} else {
			expect(commands).toEqual(['plugin:fs|exists']);
			expect(reads).toHaveLength(1);
		}
		undo();
	});
});

describe('the capture against the clock', () => {
	it('places the take by the blocks that came promptly when the first ones were held back', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const played = video.nextPlay();
		const done = recordPhraseTake(p);
		await vi.waitFor(() => expect(capture.listening).toBe(true));
		fed = 0;
		// The page's thread was busy: the first 0.3 s of blocks all come at once.
		feed(0.3, true);
		feed(0.1);
		await played;
		video.emit('playing');
		await flush();
		feed(3);
		scheduledStop(p);
		await done;
		// The first sample was captured 0.4 s before the picture moved from its cue at 8 s.
		expect(takes()[0].anchorTime).toBeCloseTo(7.6, 6);
		expect(state().notice).toBeNull();
	});

	it('waits at the stop for the sound held back on its way, which the take then keeps', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const { done } = await playAdr(p, 0.2, 1);
		// The page's thread is busy: 0.6 s of blocks come only after the picture stopped.
		clock.ms += 600;
		scheduledStop(p);
		await flush();
		feed(0.6, true);
		await done;
		expect(samplesOf(written[0]).length).toBe(fed);
		expect(state().notice).toBeNull();
	});

	it.each([
		['0.8 s of sound that never came is told', 800, '0,8 s manquent dans la prise'],
		['0.1 s is not', 100, null]
	])('%s', async (_name, gap, notice) => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const { done } = await playAdr(p, 0.2, 1);
		// The audio thread fell behind one second in: that sound is lost for good.
		clock.ms += gap;
		feed(1.5);
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		scheduledStop(p);
		await vi.advanceTimersByTimeAsync(CATCH_UP_WAIT_MS);
		await done;
		expect(samplesOf(written[0]).length).toBe(fed);
		if (notice) expect(state().notice).toContain(notice);
		else expect(state().notice).toBeNull();
	});
});

describe('a continuous take', () => {
	it('over three phrases gives three takes that meet halfway between them', async () => {
		const early = phrase({ id: 'early', roleId: 'r1', startTime: 2, endTime: 3 });
		const a = phrase({ id: 'a', roleId: 'r1', startTime: 10, endTime: 12 });
		const b = phrase({ id: 'b', roleId: 'r1', startTime: 13, endTime: 15 });
		const c = phrase({ id: 'c', roleId: 'r1', startTime: 17, endTime: 19 });
		const other = phrase({ id: 'other', roleId: 'r2', startTime: 14, endTime: 16 });
		currentProject.set(project([c, other, early, a, b], 0.1));
		const played = video.nextPlay();
		const started = startContinuousTake(a);
		await micSounds(0.5);
		await played;
		expect(video.currentTime).toBe(8);
		video.emit('playing');
		await started;
		expect(state()).toMatchObject({ isRecording: true, roleId: 'r1', recordingPhraseId: null });
		feed(11.5);
		await stopContinuousTake();

		// The recording's first sample was at 8 − 0.5 = 7.5 s and it ran to 19.5 s; with 2 s of
		// pre-roll and 1 s of post-roll, a and b meet at 12.5 s, b and c at 16 s.
		expect(takes().map((t) => [t.phraseId, t.source, t.trimStart, t.trimEnd])).toEqual([
			['a', 'continuous', undefined, 0.5],
			['b', 'continuous', 1.5, undefined],
			['c', 'continuous', 1, undefined]
		]);
		expect(takes().map((t) => +(t.anchorTime - 0.1).toFixed(6))).toEqual([8, 11, 15]);
		expect(takes().map((t) => +t.duration.toFixed(6))).toEqual([5, 5, 4.5]);
		const audible = takes().map((t) => [t.anchorTime + (t.trimStart ?? 0), t.anchorTime + t.duration - (t.trimEnd ?? 0)]);
		expect(audible[0][1]).toBeCloseTo(audible[1][0], 9);
		expect(audible[1][1]).toBeCloseTo(audible[2][0], 9);
		// Each file holds its own stretch of the one recording.
		expect(samplesOf(written[1])[0]).toBe(ramp(1, Math.round((11 - 7.5) * RATE))[0]);
		expect(get(currentProject)!.dubbing!.selectedTakeByPhrase).toEqual({ a: 'take-1', b: 'take-2', c: 'take-3' });
		expect(state().isRecording).toBe(false);
		expect([capture.openTracks, capture.openContexts]).toEqual([0, 0]);
	});

	// WebKitGTK's order when the picture is sent back while it starts: "play", "waiting",
	// "seeking", "seeked", then only time updates, its ready state never rising again.
	it('starts, and comes out of a stall, on the picture moving when no "playing" comes', async () => {
		const a = phrase({ id: 'a', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([a]));
		const played = video.nextPlay();
		const started = startContinuousTake(a);
		await micSounds(0.5);
		await played;
		for (const type of ['play', 'waiting', 'seeking', 'seeked']) video.emit(type);
		video.emit('timeupdate');
		await flush();
		expect(state().isRecording).toBe(true);
		video.currentTime = 8.04;
		video.emit('timeupdate');
		await flush();
		feed(1);
		video.emit('waiting');
		feed(1.25);
		video.emit('timeupdate');
		video.currentTime = 9.1;
		video.emit('timeupdate');
		feed(3);
		await stopContinuousTake();
		await started;
		expect(takes().map((t) => [t.phraseId, t.source])).toEqual([['a', 'continuous']]);
		expect(state().micError).toBeNull();
		expect(state().notice).toContain('1,3 s');
	});

	it.each([
		['its microphone still silent', false],
		['its picture not yet moving', true]
	])('stopped while still starting (%s) is cancelled and saves nothing', async (_name, sounding) => {
		const a = phrase({ id: 'a', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([a]));
		const played = video.nextPlay();
		const started = startContinuousTake(a);
		await vi.waitFor(() => expect(capture.listening).toBe(true));
		if (sounding) {
			feed(0.1);
			await played;
		}
		await stopContinuousTake();
		await started;
		expect([written.length, takes().length, state().isRecording]).toEqual([0, 0, false]);
		expect([capture.openTracks, capture.openContexts]).toEqual([0, 0]);
	});
});

describe('failures', () => {
	it.each([
		['a refused microphone', { name: 'NotAllowedError', message: 'denied' }, "L'accès au micro a été refusé."],
		['a microphone failure of its own', new Error('Périphérique perdu'), 'Périphérique perdu']
	])('%s sets micError and saves nothing', async (_name, refusal, text) => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		capture.refuse = refusal;
		await recordPhraseTake(p);
		expect(state()).toMatchObject({ micError: text, isRecording: false });
		expect(written).toHaveLength(0);
		expect(capture.openContexts).toBe(0);
	});

	it('a video that does not start within 5 s ends the take with its message', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const played = video.nextPlay();
		const done = recordPhraseTake(p);
		await micSounds(0.1);
		await played;
		await vi.advanceTimersByTimeAsync(5_000);
		await done;
		expect(state()).toMatchObject({ micError: "La vidéo n'a pas démarré.", isRecording: false });
		expect([written.length, capture.openTracks]).toEqual([0, 0]);
	});

	it('a microphone giving no sound within 5 s ends the take before the picture moves', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		const done = recordPhraseTake(p);
		await vi.waitFor(() => expect(capture.listening).toBe(true));
		await vi.advanceTimersByTimeAsync(FIRST_BLOCK_WAIT_MS);
		await done;
		expect(state()).toMatchObject({ micError: NO_SOUND_TEXT, isRecording: false });
		expect([written.length, capture.openTracks, capture.openContexts, video.paused]).toEqual([0, 0, 0, true]);
	});

	it('a cancelled take saves nothing and clears the error', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		recordingState.update((s) => ({ ...s, micError: 'avant' }));
		const { done } = await playAdr(p, 0.1, 1);
		cancelTake();
		await done;
		expect(state()).toMatchObject({ isRecording: false, micError: null });
		expect(written).toHaveLength(0);
		expect(video.paused).toBe(true);
	});

	it('a take that cannot be written waits in pendingRetry with its cause, never as a microphone failure, and a retry writes it', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		failWrites = 'write take: No space left on device (os error 28)';
		const { done } = await playAdr(p, 0.1, 1);
		scheduledStop(p);
		await done;
		expect(takes()).toHaveLength(0);
		expect(state().pendingRetry.map((t) => [t.phraseId, t.projectId, t.samples.length])).toEqual([['ph1', 'p1', 52_800]]);
		expect(state().micError).toBeNull();
		expect(state().writeError).toBe(DISK_FULL_TEXT);
		// The system's own words go to the log.
		expect(console.error).toHaveBeenCalledWith('[dubbing] écriture de la prise échouée', 'write take: No space left on device (os error 28)');

		failWrites = null;
		await expect(retryPendingTakes()).resolves.toBe(true);
		expect(state()).toMatchObject({ pendingRetry: [], writeError: null });
		expect(takes().map((t) => t.phraseId)).toEqual(['ph1']);
	});

	it('another project opened while the file is written: the file is deleted and no take added', async () => {
		const p = phrase({ id: 'ph1', roleId: 'r1', startTime: 10, endTime: 12 });
		currentProject.set(project([p]));
		let open!: () => void;
		writeGate = new Promise((resolve) => (open = resolve));
		const { done } = await playAdr(p, 0.1, 1);
		scheduledStop(p);
		await vi.waitFor(() => expect(mockCalls().some((c) => c.cmd === 'write_take_file')).toBe(true));
		resetDubbingState();
		currentProject.set(makeDoc({ id: 'p2' }));
		open();
		await done;
		expect(deleted).toEqual([{ projectId: 'p1', path: '/data/recordings/p1/take-1.wav' }]);
		expect(get(currentProject)!.dubbing?.takes ?? []).toEqual([]);
		expect(state().pendingRetry).toEqual([]);
	});
});
