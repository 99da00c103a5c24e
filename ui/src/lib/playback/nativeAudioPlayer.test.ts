import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeAudioPlayer, nativeCloseChain, type PictureElement } from './nativeAudioPlayer';
import type { NativeAudioService } from './nativeAudioService';
import type { ProjectPlan, SessionCommand, SessionSnapshot } from './nativeTypes';
import { LoopFollower, TempoCorrector, VideoGate, audiblePositionAt, foldIntoLoop, loopTarget, nearestInLoop } from './videoSync';

const selection = { host: 'alsa', deviceKey: 'hw:1', channels: [0, 1] as [number, number], sampleRate: null, buffer: { kind: 'default' as const } };

function snap(over: Partial<SessionSnapshot> = {}): SessionSnapshot {
	return {
		generation: 1,
		phase: 'paused',
		position: 0,
		audibleSeconds: 0,
		clockAgeSeconds: 0,
		advancing: false,
		speed: 1,
		clockRate: 1,
		loopIteration: null,
		duration: 60,
		fps: 25,
		wantsPlay: false,
		underruns: 0,
		startOffset: null,
		startOutcome: null,
		error: null,
		effective: null,
		...over
	};
}

interface Fake {
	service: NativeAudioService;
	commands: SessionCommand[];
	registers: string[][];
	snapshots: number[];
	current: SessionSnapshot;
	generation: number;
}

function fakeService(): Fake {
	const f: Fake = {
		commands: [],
		registers: [],
		snapshots: [],
		current: snap(),
		generation: 1,
		service: null as unknown as NativeAudioService
	};
	f.service = {
		open: async () => ({ id: 'p1', path: '/m.mp4', snapshot: snap() }),
		openProject: async () => ({ id: 'p1', path: null, snapshot: snap() }),
		command: async (_id, c) => {
			f.commands.push(c);
			return f.generation;
		},
		snapshot: async () => {
			f.snapshots.push(Date.now());
			return { ...f.current };
		},
		close: async () => {},
		register: async (_id, paths) => {
			f.registers.push(paths);
			return Object.fromEntries(paths.map((p) => [p, `k:${p}`]));
		},
		registerCloud: async (_id, _b, files) => Object.fromEntries(files.map((p) => [p, `c:${p}`])),
		mix: async () => f.generation,
		envelope: async () => f.generation
	};
	return f;
}

const clock = { now: () => Date.now(), setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
const quiet = { info: () => {}, warn: () => {} };

function plan(paths: string[]): ProjectPlan {
	return {
		projectId: 'proj',
		generation: 1,
		sampleRate: 48000,
		durationFrames: 48000 * 60,
		speed: 1,
		masterGain: 1,
		muted: false,
		sources: paths.map((p, i) => ({
			id: `take:${i}`,
			mediaKey: p,
			audioIndex: 0,
			startFrame: 0,
			sourceStartFrame: 0,
			frameCount: 48000,
			gain: 1,
			pan: 0,
			preservePitch: false
		}))
	};
}

async function openPlayer(f: Fake, extra: { autoPoll?: boolean; video?: PictureElement | null; localPath?: string } = {}) {
	const player = new NativeAudioPlayer(
		{ projectId: 'proj', duration: 60, fps: 25, selection, localPath: extra.localPath ?? '/m.mp4', audioOnly: !extra.video },
		{ service: f.service, clock, autoPoll: extra.autoPoll ?? false, video: extra.video ?? null, log: quiet }
	);
	await player.whenOpened();
	await vi.advanceTimersByTimeAsync(0);
	return player;
}

beforeEach(() => {
	vi.useFakeTimers();
});

afterEach(async () => {
	vi.useRealTimers();
	await nativeCloseChain();
});

describe('NativeAudioPlayer job queue', () => {
	it('sends one seek for two quick seeks, but every play and pause', async () => {
		const f = fakeService();
		const p = await openPlayer(f);
		p.currentTime = 5;
		p.currentTime = 7;
		await vi.advanceTimersByTimeAsync(0);
		expect(f.commands.filter((c) => c.kind === 'seek')).toEqual([{ kind: 'seek', seconds: 7 }]);
		f.commands.length = 0;
		p.play();
		p.pause();
		p.play();
		p.pause();
		await vi.advanceTimersByTimeAsync(0);
		expect(f.commands.map((c) => c.kind)).toEqual(['play', 'pause', 'play', 'pause']);
		await p.dispose();
	});

	it('registers 300 new media in calls of 128, 128 and 44', async () => {
		const f = fakeService();
		const p = new NativeAudioPlayer({ projectId: 'proj', duration: 60, fps: 25, selection, audioOnly: true }, { service: f.service, clock, autoPoll: false, log: quiet });
		await p.whenOpened();
		const paths = Array.from({ length: 300 }, (_, i) => `/takes/${i}.wav`);
		const done = p.setPlan(plan(paths));
		await vi.advanceTimersByTimeAsync(0);
		await done;
		expect(f.registers.map((r) => r.length)).toEqual([128, 128, 44]);
		expect(p.planReady).toBe(true);
		await p.dispose();
	});

	it('drops a syncTempo queued before a seek', async () => {
		const f = fakeService();
		const p = await openPlayer(f);
		f.commands.length = 0;
		// A job in flight keeps the next ones queued.
		p.setStopAt(10);
		(p as unknown as { send(c: SessionCommand): Promise<void> }).send({ kind: 'syncTempo', generation: p.expected, factor: 1.0005 });
		p.currentTime = 3;
		await vi.advanceTimersByTimeAsync(0);
		expect(f.commands.map((c) => c.kind)).toEqual(['stopAt', 'seek']);
		await p.dispose();
	});
});

describe('NativeAudioPlayer pause', () => {
	// The engine stops where its sound is heard when the pause reaches it: a page slow to send it
	// lets the sound run on past the position the clock stopped at.
	it.each([
		{ what: 'a pause that reached the engine 1.7 s late', pausedAt: 4.2, kept: 2.5, seek: [2.5] },
		{ what: 'a pause that reached the engine 1.7 s early (a late snapshot)', pausedAt: 0.8, kept: 2.5, seek: [2.5] },
		{ what: 'a pause the next start joins back to the picture (0.2 s late)', pausedAt: 2.7, kept: 2.7, seek: [] },
		{ what: 'an engine that stopped by itself (stop point)', pausedAt: 4.2, kept: 4.2, seek: [], byEngine: true }
	])('$what', async ({ pausedAt, kept, seek, byEngine }) => {
		const f = fakeService();
		const p = await openPlayer(f);
		f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, position: 2.5, audibleSeconds: 2.5 });
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		await p.poll();
		expect(p.currentTime).toBeCloseTo(2.5, 6);
		if (!byEngine) p.pause();
		await vi.advanceTimersByTimeAsync(0);
		f.commands.length = 0;
		f.current = snap({ phase: 'paused', wantsPlay: false, position: pausedAt, audibleSeconds: pausedAt });
		await p.poll();
		await vi.advanceTimersByTimeAsync(0);
		expect(p.paused).toBe(true);
		expect(p.currentTime).toBeCloseTo(kept, 6);
		expect(f.commands.filter((c) => c.kind === 'seek').map((c) => (c as { seconds: number }).seconds)).toEqual(seek);
		// Played again, the sound goes on from the position kept.
		f.commands.length = 0;
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		expect(p.currentTime).toBeCloseTo(kept, 6);
		expect(f.commands.map((c) => c.kind)).toEqual(['play']);
		await p.dispose();
	});
});

describe('NativeAudioPlayer polling', () => {
	it('ignores a snapshot older than the expected generation', async () => {
		const f = fakeService();
		const p = await openPlayer(f);
		f.generation = 5;
		p.currentTime = 2;
		await vi.advanceTimersByTimeAsync(0);
		expect(p.expected).toBe(5);
		f.current = snap({ generation: 4, position: 30 });
		await p.poll();
		expect(p.snapshot?.generation).not.toBe(4);
		f.current = snap({ generation: 5, position: 2 });
		await p.poll();
		expect(p.snapshot?.generation).toBe(5);
		await p.dispose();
	});

	it('polls every 8 ms during the first 2 s of a start, then every 40 ms', async () => {
		const f = fakeService();
		const p = await openPlayer(f, { autoPoll: true });
		f.current = snap({ phase: 'buffering', wantsPlay: true });
		await vi.advanceTimersByTimeAsync(200);
		f.snapshots.length = 0;
		p.play();
		await vi.advanceTimersByTimeAsync(3000);
		const gaps = f.snapshots.slice(1).map((t, i) => t - f.snapshots[i]);
		const early = gaps.filter((_, i) => f.snapshots[i + 1] - f.snapshots[0] < 1900);
		const late = gaps.filter((_, i) => f.snapshots[i + 1] - f.snapshots[0] > 2100);
		expect(new Set(early)).toEqual(new Set([8]));
		expect(new Set(late)).toEqual(new Set([40]));
		await p.dispose();
	});
});

describe('audible position', () => {
	const playing = { audibleSeconds: 10, clockAgeSeconds: 0.45, advancing: true, clockRate: 1, speed: 1 };
	it.each([
		{ what: 'at receipt', s: playing, rt: 0, after: 0, want: 10.45 },
		{ what: '40 ms after receipt', s: playing, rt: 0, after: 40, want: 10.49 },
		{ what: '60 ms after receipt', s: playing, rt: 0, after: 60, want: null },
		{ what: 'a round trip over 200 ms', s: { ...playing, clockAgeSeconds: 0 }, rt: 210, after: 0, want: null },
		{ what: 'no audible time', s: { ...playing, audibleSeconds: null }, rt: 0, after: 0, want: null },
		{ what: 'a stopped clock', s: { ...playing, advancing: false }, rt: 0, after: 10, want: 10 }
	])('$what', ({ s, rt, after, want }) => {
		const got = audiblePositionAt(s, 1000, 1000 + rt, 1000 + rt + after);
		if (want === null) expect(got).toBeNull();
		else expect(got).toBeCloseTo(want, 6);
	});

	it('answers the stored position from currentTime when the snapshot is unreliable', async () => {
		const f = fakeService();
		const p = await openPlayer(f);
		const slow = { ...f.service, snapshot: async () => {
			await new Promise((r) => setTimeout(r, 250));
			return snap({ phase: 'playing', advancing: true, audibleSeconds: 12, position: 12, wantsPlay: true });
		} };
		(p as unknown as { service: NativeAudioService }).service = slow;
		p.wantsPlay = true;
		const polled = p.poll();
		await vi.advanceTimersByTimeAsync(300);
		await polled;
		expect(p.audiblePosition()).toBeNull();
		expect(p.currentTime).toBe(12);
		await p.dispose();
	});
});

describe('tempo corrector', () => {
	// Feeds a steady picture lead every 20 ms and collects the answered factors.
	function run(corrector: TempoCorrector, leadSec: number, fromMs: number, toMs: number): Array<{ at: number; factor: number }> {
		const out: Array<{ at: number; factor: number }> = [];
		for (let t = fromMs; t <= toMs; t += 20) {
			const f = corrector.update(10, 10 + leadSec, 25, t, t, 1);
			if (f !== null) out.push({ at: t, factor: f });
		}
		return out;
	}

	it.each([
		{ lead: 0.02, peak: 1.0005 },
		{ lead: 0.06, peak: 1.0025 },
		{ lead: -0.02, peak: 0.9995 }
	])('a steady $lead s lead moves the factor by 0.0005 per update up to $peak', ({ lead, peak }) => {
		const c = new TempoCorrector();
		const answers = run(c, lead, 0, 3000);
		expect(answers.filter((a) => a.at < 500).every((a) => a.factor === 1)).toBe(true);
		const steps = answers.slice(1).map((a, i) => Math.abs(a.factor - answers[i].factor));
		expect(Math.max(...steps)).toBeLessThanOrEqual(0.0005 + 1e-12);
		expect(answers[answers.length - 1].factor).toBeCloseTo(peak, 9);
		for (let i = 1; i < answers.length; i++) expect(answers[i].at - answers[i - 1].at).toBeGreaterThanOrEqual(100);
	});

	it('stops correcting once the gap falls under 3 ms', () => {
		const c = new TempoCorrector();
		run(c, 0.02, 0, 1500);
		expect(c.correcting).toBe(true);
		const back = run(c, 0.002, 1520, 4000);
		expect(c.correcting).toBe(false);
		expect(back[back.length - 1].factor).toBe(1);
	});

	it('a frame shown 300 ms ago gives no sample and restarts the run', () => {
		const c = new TempoCorrector();
		run(c, 0.02, 0, 1500);
		expect(c.samples.length).toBeGreaterThan(8);
		c.update(10, 10.02, 25, 1220, 1520, 1);
		expect(c.samples).toEqual([]);
		expect(c.factor).toBe(1);
	});
});

describe('picture gate and loop follower', () => {
	it('a new underrun while buffering holds the picture until the engine plays again', () => {
		const g = new VideoGate();
		const el = { paused: false, seeking: false, readyState: 4 };
		g.presented(el, { media: 1, at: 0 });
		expect(g.ready(el)).toBe(true);
		expect(g.holdForAudio('buffering', 0, 1)).toBe(false);
		expect(g.holdForAudio('buffering', 1, 1)).toBe(true);
		expect(g.frame).toBeNull();
		g.presented(el, { media: 1.1, at: 40 });
		expect(g.ready(el)).toBe(false);
		expect(g.holdForAudio('buffering', 1, 1)).toBe(true);
		expect(g.holdForAudio('playing', 1, 1)).toBe(false);
		// Held again, then a seek: the new generation buffers for the picture, not for the sound.
		expect(g.holdForAudio('buffering', 2, 1)).toBe(true);
		expect(g.holdForAudio('buffering', 2, 2)).toBe(false);
		expect(g.holdForAudio('buffering', 3, 2)).toBe(true);
	});

	it('an element playing with only its current frame counts as ready once its frames move on', () => {
		const g = new VideoGate();
		const el = { paused: false, seeking: false, readyState: 2 };
		g.presented(el, { media: 2.2, at: 0 });
		expect(g.ready(el)).toBe(false);
		g.presented(el, { media: 2.2, at: 40 });
		expect(g.ready(el)).toBe(false);
		g.presented(el, { media: 2.24, at: 80 });
		expect([g.advancing(el), g.ready(el)]).toEqual([true, true]);
		expect(g.ready({ ...el, paused: true })).toBe(false);
		g.reset();
		expect(g.ready(el)).toBe(false);
	});

	// WebKit keeps "current data" while playing: the frames' media times tell whether the picture moves.
	it.each([
		{ what: 'first frame past the start point', start: 2.2 as number | null, frames: [2.24], ready: [true] },
		{ what: 'first frame still at the start point', start: 2.2, frames: [2.2, 2.24], ready: [false, true] },
		{ what: 'first frame with no start point known', start: null, frames: [2.24, 2.28], ready: [false, true] },
		{ what: 'start point forgotten by a reset', start: 2.2, reset: true, frames: [2.24, 2.28], ready: [false, true] }
	])('a playing element at current data is ready on the $what', ({ start, reset, frames, ready }) => {
		const g = new VideoGate();
		const el = { paused: false, seeking: false, readyState: 2 };
		if (start !== null) g.startFrom(start);
		if (reset) g.reset();
		expect(
			frames.map((media, i) => {
				g.presented(el, { media, at: i * 40 });
				return g.ready(el);
			})
		).toEqual(ready);
	});

	it.each([
		{ what: 'engine loop iteration', steps: [[9.9, 0], [2.1, 1]], wrap: [false, true] },
		{ what: 'position going back', steps: [[9.9, null], [2.1, null]], wrap: [false, true] },
		{ what: 'small jitter', steps: [[5.0, null], [4.999, null]], wrap: [false, false] }
	])('reports a wrap from $what', ({ steps, wrap }) => {
		const f = new LoopFollower();
		const got = steps.map(([pos, it]) => f.update(pos as number, [2, 10], it as number | null, 3));
		expect(got).toEqual(wrap);
	});

	it.each([
		[12.5, 4.5],
		[2, 2],
		[1, 9],
		[10, 2]
	])('folds %s into the loop [2, 10) as %s', (x, want) => {
		expect(foldIntoLoop(x, [2, 10])).toBeCloseTo(want, 9);
	});

	// The loop [6, 8): the picture's time, the heard time (null when unknown) and where the picture goes.
	it.each([
		{ what: 'both before the end', media: 7.9, heard: 7.88 as number | null, want: null as number | null },
		{ what: 'the picture at the end, the sound just behind', media: 8.02, heard: 7.99, want: 6.02 },
		{ what: 'the picture at the end, the sound heard wrapped', media: 8.02, heard: 6.05, want: 6.05 },
		{ what: 'the picture at the end, the sound unknown', media: 8.1, heard: null, want: 6.1 },
		{ what: 'the sound heard wrapped first', media: 7.9, heard: 6.03, want: 6.03 },
		{ what: 'the sound extrapolated past the end', media: 7.99, heard: 8.04, want: 6.04 },
		{ what: 'the picture wrapped just ahead of the sound', media: 6.02, heard: 7.99, want: null },
		{ what: 'both wrapped', media: 6.05, heard: 6.04, want: null },
		{ what: 'the picture before the loop', media: 5, heard: 6.5, want: null },
		{ what: 'the picture far past the end', media: 11, heard: null, want: 6 }
	])('brings the picture back into the loop: $what', ({ media, heard, want }) => {
		const got = loopTarget(media, heard, [6, 8]);
		if (want === null) expect(got).toBeNull();
		else expect(got).toBeCloseTo(want, 9);
		expect(loopTarget(media, heard, null)).toBeNull();
	});

	it.each([
		{ audible: 7.99, media: 6.02, want: 5.99 },
		{ audible: 6.01, media: 7.98, want: 8.01 },
		{ audible: 6.01, media: 6.03, want: 6.01 }
	])('measures the gap across the wrap: heard $audible against the picture at $media', ({ audible, media, want }) => {
		expect(nearestInLoop(audible, media, [6, 8])).toBeCloseTo(want, 9);
		expect(nearestInLoop(audible, media, null)).toBe(audible);
	});
});

describe('picture sync through the player', () => {
	function fakeVideo(): PictureElement {
		const v = new EventTarget() as PictureElement & { paused: boolean };
		Object.assign(v, {
			currentTime: 0,
			playbackRate: 1,
			muted: false,
			paused: true,
			seeking: false,
			readyState: 4,
			play() {
				v.paused = false;
				return Promise.resolve();
			},
			pause() {
				v.paused = true;
			}
		});
		return v;
	}

	// WebKit fires "waiting" when an element at "current data" starts playing.
	it.each([
		{ what: 'holding its frame, sends the anchor at once, then waits when no frame moves on', readyState: 2, atOnce: true },
		{ what: 'without a frame, waits for the picture', readyState: 1, atOnce: false }
	])('an element paused at the play position $what', async ({ readyState, atOnce }) => {
		const f = fakeService();
		const video = fakeVideo();
		Object.assign(video, { readyState, currentTime: 0 });
		const play = video.play.bind(video);
		video.play = () => {
			const started = play();
			video.dispatchEvent(new Event('waiting'));
			return started;
		};
		const p = await openPlayer(f, { video });
		await p.poll();
		f.commands.length = 0;
		await p.play();
		await vi.advanceTimersByTimeAsync(0);
		const ready = () => f.commands.filter((c) => c.kind === 'videoReady' || c.kind === 'videoAnchor');
		expect(ready()).toEqual(atOnce ? [{ kind: 'videoAnchor', generation: 1, seconds: 0, age: expect.any(Number) }] : []);
		await vi.advanceTimersByTimeAsync(450);
		await p.poll();
		expect(ready().slice(atOnce ? 1 : 0)).toEqual(atOnce ? [{ kind: 'videoReady', generation: 1, ready: false }] : []);
		await p.dispose();
	});

	it('a start from a held frame anchors again on the first frame shown before the sound starts', async () => {
		const f = fakeService();
		const video = fakeVideo();
		Object.assign(video, { readyState: 2, currentTime: 0 });
		const p = await openPlayer(f, { video });
		await p.poll();
		f.commands.length = 0;
		await p.play();
		await vi.advanceTimersByTimeAsync(20);
		p.framePresented({ media: 0.04, at: Date.now() });
		await vi.advanceTimersByTimeAsync(0);
		const anchors = f.commands.filter((c) => c.kind === 'videoAnchor');
		expect(anchors.map((c) => (c as { seconds: number }).seconds)).toEqual([0, 0.04]);
		// The picture moves on: no watchdog stops the sound.
		await vi.advanceTimersByTimeAsync(450);
		expect(f.commands.filter((c) => c.kind === 'videoReady')).toEqual([]);
		await p.dispose();
	});

	// The engine waits for the picture once told it is not ready: the anchor can then go beside play.
	it.each([
		{ what: 'from a held frame, sends play and the anchor at once', pauseFirst: false, readyState: 2, atOnce: ['play', 'videoAnchor'], all: ['play', 'videoAnchor'] },
		{
			what: 'right after a pause, holds the sound before play',
			pauseFirst: true,
			readyState: 2,
			atOnce: ['videoReady:false'],
			all: ['videoReady:false', 'play', 'videoAnchor']
		},
		{ what: 'without a held frame, sends play alone', pauseFirst: false, readyState: 1, atOnce: ['play'], all: ['play'] }
	])('a start $what', async ({ pauseFirst, readyState, atOnce, all }) => {
		const f = fakeService();
		const video = fakeVideo();
		Object.assign(video, { readyState, currentTime: 0 });
		const p = await openPlayer(f, { video });
		await p.poll();
		await vi.advanceTimersByTimeAsync(0);
		if (pauseFirst) {
			p.play();
			await vi.advanceTimersByTimeAsync(0);
			p.pause();
			await vi.advanceTimersByTimeAsync(0);
		}
		// Answers wait until released: what leaves before any answer is what the start sends at once.
		const answers: Array<() => void> = [];
		const command = f.service.command;
		f.service.command = (id, c) => new Promise((resolve) => answers.push(() => void command(id, c).then(resolve)));
		f.commands.length = 0;
		const seenByListeners: string[] = [];
		const name = (c: SessionCommand) => (c.kind === 'videoReady' ? `videoReady:${c.ready}` : c.kind);
		p.addEventListener('play', () => seenByListeners.push(...f.commands.map(name)), { once: true });
		const sent: string[] = [];
		const record = () => sent.push(...f.commands.splice(0).map(name));
		const before = answers.length;
		p.play();
		expect(answers.length - before).toBe(atOnce.length);
		expect(seenByListeners).toEqual([]);
		for (let i = 0; i < 10 && answers.length > 0; i++) {
			answers.splice(0).forEach((answer) => answer());
			await vi.advanceTimersByTimeAsync(0);
			record();
		}
		expect(sent.slice(0, atOnce.length)).toEqual(atOnce);
		expect(sent.filter((c) => c !== 'videoReady:true')).toEqual(all);
		p.pause();
		await p.dispose();
	});

	// A player whose picture and sound play from 1 s on.
	async function playingPlayer() {
		const f = fakeService();
		const video = fakeVideo() as PictureElement & { paused: boolean; seeking: boolean };
		const p = await openPlayer(f, { video });
		await p.poll();
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: 1, position: 1 });
		await p.poll();
		await vi.advanceTimersByTimeAsync(0);
		return { f, video, p };
	}

	// A seek to `seconds` of the new generation 2 that the element carries out at once.
	async function seekNow(f: Fake, p: NativeAudioPlayer, video: PictureElement & { seeking: boolean }, seconds: number) {
		f.generation = 2;
		p.currentTime = seconds;
		video.seeking = true;
		video.dispatchEvent(new Event('seeking'));
		await vi.advanceTimersByTimeAsync(0);
		video.seeking = false;
		video.dispatchEvent(new Event('seeked'));
	}

	// A seek while the element plays: WebKit queues "waiting" for the element it was told to play,
	// and it may arrive after the player paused it to align on the new generation.
	it.each([
		{ what: 'after the element was paused for the new generation', waitingAfterPause: true },
		{ what: 'before the element was paused', waitingAfterPause: false }
	])('a stray "waiting" $what does not hold the picture while the sound waits for it', async ({ waitingAfterPause }) => {
		const { f, video, p } = await playingPlayer();
		expect(video.paused).toBe(false);

		await seekNow(f, p, video, 20);
		if (!waitingAfterPause) video.dispatchEvent(new Event('waiting'));
		f.current = snap({ generation: 2, phase: 'preparing', wantsPlay: true, position: 20, audibleSeconds: null });
		await p.poll();
		expect(video.paused).toBe(true);
		if (waitingAfterPause) video.dispatchEvent(new Event('waiting'));
		Object.assign(video, { readyState: 2 });

		// The engine waits for the picture: the player must start it, or show itself paused.
		f.current = snap({ generation: 2, phase: 'buffering', wantsPlay: true, position: 20, audibleSeconds: null });
		for (let i = 0; i < 5; i++) {
			await p.poll();
			await vi.advanceTimersByTimeAsync(40);
		}
		expect({ elementPlays: !video.paused, shownPaused: p.paused }).not.toEqual({ elementPlays: false, shownPaused: false });
		expect(video.paused).toBe(false);
		p.pause();
		await p.dispose();
	});

	// An underrun holds the picture for the sound; a seek during the hold gives a generation whose
	// engine buffers until the picture is ready, and a hold kept from the old one would never say so.
	it('a seek while the picture waits for the sound after an underrun starts both again', async () => {
		const { f, video, p } = await playingPlayer();
		f.current = snap({ phase: 'buffering', wantsPlay: true, position: 1.2, audibleSeconds: null, underruns: 1 });
		await p.poll();
		expect(video.paused).toBe(true);

		await seekNow(f, p, video, 12);
		f.commands.length = 0;
		f.current = snap({ generation: 2, phase: 'buffering', wantsPlay: true, position: 12, audibleSeconds: null, underruns: 1 });
		for (let i = 0; i < 10 && video.paused; i++) {
			await p.poll();
			await vi.advanceTimersByTimeAsync(40);
		}
		expect(video.paused).toBe(false);
		video.dispatchEvent(new Event('playing'));
		p.framePresented({ media: 12.04, at: Date.now() });
		await vi.advanceTimersByTimeAsync(0);
		expect(f.commands).toContainEqual(expect.objectContaining({ kind: expect.stringMatching(/^video(Ready|Anchor)$/), generation: 2 }));
		p.pause();
		await p.dispose();
	});

	// Seeks, plays and pauses crossing in a burst can leave WebKit's element seeking for ever, paused,
	// with a play() that never settles; the sound waits for the picture meanwhile.
	it('asks a seek that never ends again, then starts the picture even though an earlier play() never settled', async () => {
		const f = fakeService();
		const video = fakeVideo() as PictureElement & { paused: boolean; seeking: boolean };
		const seeks: number[] = [];
		let time = 0;
		let stuck = true;
		Object.defineProperty(video, 'currentTime', {
			get: () => time,
			set: (t: number) => {
				time = t;
				seeks.push(t);
				video.seeking = true;
				video.dispatchEvent(new Event('seeking'));
				if (!stuck)
					setTimeout(() => {
						video.seeking = false;
						video.dispatchEvent(new Event('seeked'));
					}, 10);
			}
		});
		const p = await openPlayer(f, { video });
		await p.poll();
		video.play = () => {
			video.paused = false;
			return new Promise<void>(() => {});
		};
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: 1, position: 1 });
		await p.poll();
		await vi.advanceTimersByTimeAsync(0);

		f.generation = 2;
		p.currentTime = 20;
		await vi.advanceTimersByTimeAsync(0);
		f.current = snap({ generation: 2, phase: 'preparing', wantsPlay: true, position: 20, audibleSeconds: null });
		await p.poll();
		expect(video.paused).toBe(true);
		f.current = snap({ generation: 2, phase: 'buffering', wantsPlay: true, position: 20, audibleSeconds: null });
		const before = seeks.length;
		stuck = false;
		for (let i = 0; i < 40 && video.paused; i++) {
			await p.poll();
			await vi.advanceTimersByTimeAsync(50);
		}
		expect(seeks.slice(before)).toEqual([20]);
		expect(video.paused).toBe(false);
		p.pause();
		await p.dispose();
	});

	// The engine loops [6, 8) by itself and counts a wrap when it renders it, 100 ms before it is
	// heard; the element plays on by itself, 40 ms per poll, unless the player moves it.
	it.each([
		{ what: 'the wrap counted before it is heard', usable: () => true },
		{ what: 'no usable snapshot near the end', usable: (heard: number) => heard < 7.6 || heard > 6.3 && heard < 7 }
	])('the picture comes back to the loop start with the sound: $what', async ({ usable }) => {
		const f = fakeService();
		const video = fakeVideo();
		video.currentTime = 7.5;
		f.current = snap({ position: 7.5, audibleSeconds: 7.5 });
		const p = await openPlayer(f, { video });
		p.setLoop([6, 8]);
		await vi.advanceTimersByTimeAsync(0);
		await p.poll();
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		const fold = (x: number) => (x < 8 ? x : 6 + (x - 8));
		const shown: number[] = [];
		for (let played = 0; played <= 1; played += 0.04) {
			const heard = fold(7.5 + played);
			const rendered = 7.5 + played + 0.1;
			f.current = usable(heard)
				? snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: heard, position: fold(rendered), loopIteration: rendered >= 8 ? 1 : 0 })
				: snap({ phase: 'playing', advancing: false, wantsPlay: true, audibleSeconds: null, clockAgeSeconds: null, position: fold(rendered), loopIteration: 0 });
			await p.poll();
			shown.push(video.currentTime);
			video.currentTime += 0.04;
			await vi.advanceTimersByTimeAsync(40);
		}
		expect(Math.max(...shown)).toBeLessThan(8 + 0.04 + 1e-9);
		// A second past 7.5 the sound plays 6.5: the picture shows it within a frame.
		expect(Math.abs(shown[shown.length - 1] - 6.5)).toBeLessThanOrEqual(0.04 + 1e-9);
		expect(f.commands.filter((c) => c.kind === 'seek')).toEqual([]);
		p.pause();
		await p.dispose();
	});

	// A start the engine could not join leaves the picture ahead of the sound by more than the tempo
	// can make up; a small lead is left to the tempo correction.
	it.each([
		{ lead: 0.6, moved: true },
		{ lead: -0.4, moved: true },
		{ lead: 0.1, moved: false }
	])('a picture $lead s off the sound is moved to it: $moved', async ({ lead, moved }) => {
		const f = fakeService();
		const video = fakeVideo();
		let time = 10;
		const seeks: number[] = [];
		Object.defineProperty(video, 'currentTime', {
			get: () => time,
			set: (t: number) => {
				time = t;
				seeks.push(t);
			}
		});
		f.current = snap({ position: 10, audibleSeconds: 10 });
		const p = await openPlayer(f, { video });
		await p.poll();
		p.play();
		await vi.advanceTimersByTimeAsync(0);
		seeks.length = 0;
		let shift = lead;
		let heardAtMove: number | null = null;
		for (let played = 0; played < 1.5; played += 0.02) {
			f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: 10 + played, position: 10 + played });
			await p.poll();
			time = 10 + played + shift;
			p.framePresented({ media: time, at: Date.now() });
			if (seeks.length > 0 && heardAtMove === null) {
				heardAtMove = 10 + played;
				shift = 0;
			}
			await vi.advanceTimersByTimeAsync(20);
		}
		expect(seeks.length).toBe(moved ? 1 : 0);
		if (moved) expect(Math.abs(seeks[0] - (heardAtMove as number))).toBeLessThan(0.04);
		p.pause();
		await p.dispose();
	});

	it.each([
		{ loop: [6, 8] as [number, number] | null, want: 6.08 },
		{ loop: null, want: 8.08 }
	])('reads the heard time past the end of the loop $loop as the engine plays it', async ({ loop, want }) => {
		const f = fakeService();
		const p = await openPlayer(f);
		p.setLoop(loop);
		await vi.advanceTimersByTimeAsync(0);
		f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: 7.98, clockAgeSeconds: 0.1, position: 6.1 });
		p.wantsPlay = true;
		await p.poll();
		expect(p.currentTime).toBeCloseTo(want, 6);
		await p.dispose();
	});

	it('sends no tempo correction while a take is captured', async () => {
		const f = fakeService();
		const video = fakeVideo();
		const p = await openPlayer(f, { video });
		const release = await p.prepareCapture();
		await vi.advanceTimersByTimeAsync(0);
		expect(f.commands.filter((c) => c.kind === 'syncTempo')).toEqual([{ kind: 'syncTempo', generation: 1, factor: 1 }]);
		f.commands.length = 0;
		p.wantsPlay = true;
		f.current = snap({ phase: 'playing', advancing: true, wantsPlay: true, audibleSeconds: 10, position: 10 });
		for (let t = 0; t < 1500; t += 20) {
			await p.poll();
			video.currentTime = 10.05;
			p.framePresented({ media: 10.05, at: Date.now() });
			await vi.advanceTimersByTimeAsync(20);
		}
		expect(f.commands.filter((c) => c.kind === 'syncTempo')).toEqual([]);
		release();
		await p.dispose();
	});
});
