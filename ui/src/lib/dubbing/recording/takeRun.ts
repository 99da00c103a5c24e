// Recording a take: one phrase with pre-roll and an automatic stop ("adr"), or a continuous run
// through the role's phrases cut into one take per phrase at the stop. One take run at a time;
// after every await, the run's identity, its abort signal and the epoch decide whether the work
// still belongs to the current take.
import { get } from 'svelte/store';
import type { Phrase } from '../../document/types';
import { attachedPlayer } from '../../playback/elementWrapper';
import { nativePlayerState, scheduledStopTime, sharedElement } from '../../playback/sharedVideo';
import { sharedVideo } from '../../playback/sharedVideoFace';
import { getProject } from '../../state/project';
import { playCueWithRolls, setPlayheadPosition } from '../../state/navigation';
import { ports as storePorts } from '../../state/ports';
import { errorText } from '../../text/errors';
import { MicRecorder } from './micRecorder';
import { recordingPorts } from './ports';
import { saveTake } from './saveTake';
import { takeNotice } from './notices';
import { removeStalls, StallWatcher } from './stalls';
import { currentEpoch, patchRecording, readRecording } from './state';
import { splitContinuousTake } from './split';
import { phrasesOfRole } from './takeRules';
import { TakeWriteFailed } from './writeErrors';

const PLAYING_WAIT_MS = 5_000;
/** A pause this close to the stop time is the stop itself, not the user's. */
const STOP_TOLERANCE_SEC = 0.3;

export const NO_CLOCK_TEXT = 'La lecture ou son horloge audio est indisponible. Vérifiez la sortie audio avant de réessayer.';
export const NO_VIDEO_TEXT = "La vidéo n'a pas démarré.";

interface ContinuousRun {
	startAt: number;
	roleId: string;
	playingAt: number;
	videoTime: number;
	projectId: string;
}

interface TakeRun {
	recorder: MicRecorder;
	abort: AbortController;
	starting: boolean;
	continuous: ContinuousRun | null;
	stalls: StallWatcher | null;
	releaseClock: (() => void) | null;
}

let run: TakeRun | null = null;

/** The recorder of each new take run (tests replace it). */
const makeRecorder = (): MicRecorder => new MicRecorder();

class Aborted extends Error {
	constructor() {
		super('aborted');
	}
}
class NotPlaying extends Error {}

const engineActive = (): boolean => {
	const s = get(nativePlayerState);
	return s.active && !!s.current;
};

// The rolls the store's cue playback uses, so that the take starts where the picture does.
const rolls = () => {
	const p = storePorts.preferences.get();
	return { pre: p.preRollSec ?? 0, post: p.postRollSec ?? 0 };
};

function newRun(): TakeRun {
	run = { recorder: makeRecorder(), abort: new AbortController(), starting: true, continuous: null, stalls: null, releaseClock: null };
	return run;
}

/** The capture's message: the failure's own, or a French one for the microphone's refusals. */
function captureErrorText(err: unknown): string {
	const name = err && typeof err === 'object' ? (err as { name?: unknown }).name : undefined;
	switch (name) {
		case 'NotAllowedError':
		case 'SecurityError':
			return "L'accès au micro a été refusé.";
		case 'NotFoundError':
			return "Aucun micro n'est disponible.";
		case 'OverconstrainedError':
			return "Le micro choisi n'est plus disponible : choisissez-en un autre.";
		case 'NotReadableError':
			return "Le micro ne peut pas être ouvert : il est peut-être utilisé par une autre application.";
	}
	return errorText(err);
}

/** The native player's capture preparation (its clock held steady), or nothing without one. */
async function prepareCapture(): Promise<() => void> {
	const s = get(nativePlayerState);
	if (s.active && s.current) return s.current.prepareCapture();
	return () => {};
}

interface PlayingAt {
	at: number;
	position: number;
}

type VideoEvents = Pick<HTMLVideoElement, 'addEventListener' | 'removeEventListener' | 'currentTime' | 'paused'>;

/**
 * The first "playing" of the video, with the monotonic time and the audible position. WebKitGTK
 * may play on from a seek made while starting without ever firing "playing" (its ready state
 * stays at "current data"): a time update of an unpaused picture that has moved since the last
 * "play" or "seeked" counts as its start too.
 */
export function waitForPlaying(video: VideoEvents, signal: AbortSignal): Promise<PlayingAt> {
	return new Promise((resolve, reject) => {
		const ports = recordingPorts();
		let from: number | null = null;
		const onMark = () => {
			from = video.currentTime;
		};
		const onTime = () => {
			if (from !== null && !video.paused && video.currentTime !== from) onPlaying();
		};
		const done = (settle: () => void) => {
			clearTimeout(timer);
			for (const type of ['play', 'seeked'] as const) video.removeEventListener(type, onMark);
			video.removeEventListener('timeupdate', onTime);
			video.removeEventListener('playing', onPlaying);
			video.removeEventListener('error', onError);
			signal.removeEventListener('abort', onAbort);
			settle();
		};
		const onPlaying = () => {
			const at = ports.now();
			const player = attachedPlayer(video);
			const position = player ? player.audiblePosition() : video.currentTime;
			if (position === null || !Number.isFinite(position)) done(() => reject(new NotPlaying('no audible position')));
			else done(() => resolve({ at, position }));
		};
		const onError = () => done(() => reject(new NotPlaying('video error')));
		const onAbort = () => done(() => reject(new Aborted()));
		const timer = setTimeout(() => done(() => reject(new NotPlaying('timeout'))), PLAYING_WAIT_MS);
		video.addEventListener('playing', onPlaying);
		for (const type of ['play', 'seeked'] as const) video.addEventListener(type, onMark);
		video.addEventListener('timeupdate', onTime);
		video.addEventListener('error', onError);
		signal.addEventListener('abort', onAbort);
		if (signal.aborted) onAbort();
	});
}

export type TakeEnd = 'scheduled' | 'user' | 'ended' | 'aborted';

export function waitForTakeEnd(video: VideoEvents, signal: AbortSignal, stopAt: number): Promise<TakeEnd> {
	return new Promise((resolve) => {
		const events = ['pause', 'ended', 'error'] as const;
		const done = (end: TakeEnd) => {
			for (const e of events) video.removeEventListener(e, handlers[e]);
			signal.removeEventListener('abort', onAbort);
			resolve(end);
		};
		const handlers = {
			pause: () => done(get(scheduledStopTime) === null || video.currentTime >= stopAt - STOP_TOLERANCE_SEC ? 'scheduled' : 'user'),
			ended: () => done('ended'),
			error: () => done('ended')
		};
		const onAbort = () => done('aborted');
		for (const e of events) video.addEventListener(e, handlers[e]);
		signal.addEventListener('abort', onAbort);
		if (signal.aborted) onAbort();
	});
}

function check(me: TakeRun): void {
	if (me.abort.signal.aborted || run !== me) throw new Aborted();
}

const aborted = (me: TakeRun, err: unknown): boolean => err instanceof Aborted || me.abort.signal.aborted || run !== me;

/** One phrase, with pre-roll and the automatic stop; the take becomes the phrase's circled one. */
export async function recordPhraseTake(phrase: Phrase): Promise<void> {
	const doc = getProject();
	const video = sharedElement();
	if (!doc || !video || readRecording().isRecording) return;
	const { pre, post } = rolls();
	const start = Math.max(0, phrase.startTime - pre);
	const latency = doc.dubbing?.latencyOffset ?? 0;
	const projectId = doc.metadata.id;
	const me = newRun();
	patchRecording({ isRecording: true, recordingPhraseId: phrase.id, micError: null, notice: null });
	try {
		me.releaseClock = await prepareCapture();
		check(me);
		await me.recorder.start(readRecording().micDeviceId);
		check(me);
		video.pause();
		const playing = waitForPlaying(video, me.abort.signal);
		playCueWithRolls(phrase.id);
		let at: PlayingAt;
		try {
			at = await playing;
		} catch (err) {
			if (aborted(me, err)) return;
			patchRecording({ micError: engineActive() ? NO_CLOCK_TEXT : NO_VIDEO_TEXT });
			return;
		}
		me.starting = false;
		me.stalls = new StallWatcher(video, recordingPorts().now);
		const end = await waitForTakeEnd(video, me.abort.signal, phrase.endTime + post);
		if (end === 'aborted' || end === 'user') return;
		const intervals = me.stalls.stop();
		const captured = await me.recorder.stop();
		const { samples, removedSec } = removeStalls(captured.samples, captured.sampleRate, captured.firstChunkAt, intervals);
		const anchorTime =
			captured.firstChunkAt !== null ? at.position - (at.at - captured.firstChunkAt) / 1000 + latency : start + latency;
		await saveTake({
			phraseId: phrase.id,
			roleId: phrase.roleId ?? '',
			samples,
			sampleRate: captured.sampleRate,
			anchorTime,
			source: 'adr',
			trimStart: 0,
			trimEnd: 0,
			projectId
		});
		// A project switched meanwhile: its picture is not this take's.
		check(me);
		patchRecording({ notice: takeNotice(removedSec, captured.missingSec) });
		setPlayheadPosition(phrase.startTime);
		sharedVideo.seek(phrase.startTime);
	} catch (err) {
		// A write failure is told with its retry, never as the microphone's.
		if (!aborted(me, err) && !(err instanceof TakeWriteFailed)) patchRecording({ micError: captureErrorText(err) });
	} finally {
		me.releaseClock?.();
		me.stalls?.stop();
		if (run === me) {
			void me.recorder.cancel();
			scheduledStopTime.set(null);
			run = null;
			patchRecording({ isRecording: false, recordingPhraseId: null });
		}
	}
}

function dropRun(me: TakeRun, micError: string | null): void {
	void me.recorder.cancel();
	me.releaseClock?.();
	me.stalls?.stop();
	if (run !== me) return;
	run = null;
	scheduledStopTime.set(null);
	patchRecording({ isRecording: false, recordingPhraseId: null, ...(micError !== null ? { micError } : {}) });
}

/** Starts recording at the current phrase; runs until `stopContinuousTake` or `cancelTake`. */
export async function startContinuousTake(phrase: Phrase): Promise<void> {
	const doc = getProject();
	const video = sharedElement();
	const state = readRecording();
	if (!doc || !video || state.isRecording) return;
	const roleId = state.roleId ?? phrase.roleId ?? null;
	if (!roleId) return;
	const { pre } = rolls();
	const start = Math.max(0, phrase.startTime - pre);
	const latency = doc.dubbing?.latencyOffset ?? 0;
	const me = newRun();
	patchRecording({ roleId, isRecording: true, recordingPhraseId: null, micError: null, notice: null });
	try {
		me.releaseClock = await prepareCapture();
		check(me);
		await me.recorder.start(state.micDeviceId);
		check(me);
	} catch (err) {
		dropRun(me, aborted(me, err) ? null : captureErrorText(err));
		return;
	}
	video.pause();
	const playing = waitForPlaying(video, me.abort.signal);
	scheduledStopTime.set(null);
	setPlayheadPosition(start);
	sharedVideo.seek(start);
	sharedVideo.play();
	let at: PlayingAt;
	try {
		at = await playing;
	} catch (err) {
		if (!aborted(me, err)) dropRun(me, engineActive() ? NO_CLOCK_TEXT : NO_VIDEO_TEXT);
		return;
	}
	if (run !== me) return;
	me.stalls = new StallWatcher(video, recordingPorts().now);
	me.continuous = { startAt: start + latency, roleId, playingAt: at.at, videoTime: at.position, projectId: doc.metadata.id };
	me.starting = false;
}

/** Ends the continuous take and saves one take per phrase crossed; a take still starting is cancelled. */
export async function stopContinuousTake(): Promise<void> {
	const me = run;
	if (!me) return;
	if (me.starting || !me.continuous) {
		cancelTake();
		return;
	}
	const c = me.continuous;
	run = null;
	sharedVideo.pause();
	scheduledStopTime.set(null);
	const epoch = currentEpoch();
	try {
		const intervals = me.stalls?.stop() ?? [];
		const captured = await me.recorder.stop();
		const { samples, removedSec } = removeStalls(captured.samples, captured.sampleRate, captured.firstChunkAt, intervals);
		patchRecording({ notice: takeNotice(removedSec, captured.missingSec) });
		const doc = getProject();
		const latency = doc?.dubbing?.latencyOffset ?? 0;
		const j = captured.firstChunkAt !== null ? c.videoTime - (c.playingAt - captured.firstChunkAt) / 1000 : c.startAt - latency;
		const candidates = doc ? phrasesOfRole(doc, c.roleId).filter((p) => p.endTime > j) : [];
		const { pre, post } = rolls();
		for (const segment of splitContinuousTake(samples, captured.sampleRate, j, candidates, pre, post)) {
			if (currentEpoch() !== epoch) break;
			await saveTake({
				phraseId: segment.phraseId,
				roleId: c.roleId,
				samples: segment.samples,
				sampleRate: captured.sampleRate,
				anchorTime: segment.start + latency,
				source: 'continuous',
				trimStart: segment.trimStart,
				trimEnd: segment.trimEnd,
				projectId: c.projectId
			}).catch(() => undefined);
		}
	} catch (err) {
		patchRecording({ micError: captureErrorText(err) });
		void me.recorder.cancel();
	} finally {
		me.releaseClock?.();
		if (currentEpoch() === epoch && run === null) patchRecording({ isRecording: false, recordingPhraseId: null });
	}
}

/** Abandons the running take; nothing is saved. */
export function cancelTake(): void {
	const me = run;
	if (!me) return;
	run = null;
	me.abort.abort();
	me.releaseClock?.();
	me.stalls?.stop();
	sharedVideo.pause();
	scheduledStopTime.set(null);
	void me.recorder.cancel();
	if (run === null) patchRecording({ isRecording: false, recordingPhraseId: null, micError: null });
}

/** Whether a take run exists (starting or recording). */
export const takeRunning = (): boolean => run !== null;
