import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { CollabPlayback, type CollabPlaybackPort, type PagePlayback, type SharedPlaybackState } from './collabPlayback';
import { DriftCorrector } from '../../cloud/playbackSession';
import { pageTimers } from './collabPlaybackPage';

type VideoEvent = 'play' | 'pause' | 'seeked';

function harness(initial: Partial<SharedPlaybackState> = {}) {
	const playhead = writable(0);
	const history = writable(0);
	const changes = writable(0);
	const state: SharedPlaybackState = { followTargetId: null, hostUserId: null, joined: false, hosting: false, ...initial };
	const cursors = new Map<string, { t: number | null; playing: boolean }>();
	const video = { t: 0, playing: false, advancing: false };
	const listeners = new Set<(e: VideoEvent) => void>();
	let input: ((kind: 'pointer' | 'key' | 'wheel') => void) | null = null;
	let sink: ((m: Record<string, unknown>) => void) | null = null;
	const log = {
		cursors: [] as { at: number; t: number }[],
		playback: [] as { at: number; event: string; t: number }[],
		seeks: [] as number[],
		notices: [] as string[],
		calls: [] as string[]
	};
	const port: CollabPlaybackPort = {
		changes,
		state: () => state,
		cursorOf: (id) => cursors.get(id) ?? { t: null, playing: false },
		sendOwnCursor: () => void log.cursors.push({ at: Date.now(), t: get(playhead) }),
		announceHosting: () => void log.calls.push('announce'),
		sendPlayback: (event, t) => void log.playback.push({ at: Date.now(), event, t }),
		noteSessionApplied: () => void log.calls.push('applied'),
		leaveSession: () => {
			log.calls.push('leave');
			update({ joined: false });
		},
		unfollow: () => {
			log.calls.push('unfollow');
			update({ followTargetId: null });
		},
		sessionExpired: () => state.hostUserId === 'gone',
		resetSession: () => {
			log.calls.push('reset');
			update({ hostUserId: null, joined: false });
		},
		setPlaybackSink: (next) => void (sink = next),
		hostPlayback: (m) => (m.fromUserId === state.hostUserId ? { event: m.event as 'play', t: m.t as number } : null),
		newCorrector: () => new DriftCorrector(),
		notice: (m) => void log.notices.push(m)
	};
	const page: PagePlayback = {
		now: () => Date.now(),
		playhead,
		history,
		video: {
			time: () => video.t,
			playing: () => video.playing,
			advancing: () => video.advancing,
			play: () => void (video.playing = true),
			pause: () => void (video.playing = false),
			listen: (on) => {
				listeners.add(on);
				return () => listeners.delete(on);
			}
		},
		seekToTime: (t) => {
			log.seeks.push(t);
			video.t = t;
		},
		listenInput: (on) => {
			input = on;
			return () => (input = null);
		},
		...pageTimers
	};
	function update(p: Partial<SharedPlaybackState>) {
		Object.assign(state, p);
		changes.update((n) => n + 1);
	}
	const stop = new CollabPlayback(port, page).start();
	return {
		playhead,
		history,
		state,
		video,
		log,
		stop,
		update,
		fire: (e: VideoEvent) => listeners.forEach((fn) => fn(e)),
		input: (kind: 'pointer' | 'key' | 'wheel') => input?.(kind),
		playback: (m: Record<string, unknown>) => sink?.(m),
		remote: (id: string, t: number, playing: boolean) => {
			cursors.set(id, { t, playing });
			changes.update((n) => n + 1);
		}
	};
}

let h: ReturnType<typeof harness>;
const at = (ms: number) => vi.setSystemTime(ms);
const advanceTo = (ms: number) => vi.advanceTimersByTime(ms - Date.now());

beforeEach(() => {
	vi.useFakeTimers();
	at(1_000_000);
});
afterEach(() => {
	h?.stop();
	vi.useRealTimers();
});

describe('cursor broadcast', () => {
	it.each([
		{
			name: 'a scrub ending 50 ms after a send reaches the peer 100 ms after that send',
			changes: [[0, 1], [50, 2]],
			sends: [[0, 1], [100, 2]]
		},
		{
			name: 'several changes inside one window: one trailing send with the last',
			changes: [[0, 1], [30, 2], [60, 3], [90, 4]],
			sends: [[0, 1], [100, 4]]
		},
		{
			name: 'changes 150 ms apart each go out at once',
			changes: [[0, 1], [150, 2], [300, 3]],
			sends: [[0, 1], [150, 2], [300, 3]]
		}
	])('$name', ({ changes, sends }) => {
		h = harness();
		const start = Date.now();
		for (const [dt, t] of changes) {
			advanceTo(start + dt);
			h.playhead.set(t);
		}
		advanceTo(start + 1000);
		expect(h.log.cursors.map((c) => [c.at - start, c.t])).toEqual(sends);
	});

	it('resends every 5 s, on play and pause, and when the follow target or the session changes', () => {
		h = harness();
		const start = Date.now();
		advanceTo(start + 5_000);
		expect(h.log.cursors.length).toBe(1);
		h.fire('play');
		h.fire('pause');
		h.fire('seeked');
		expect(h.log.cursors.length).toBe(3);
		h.update({ followTargetId: 'ann' });
		h.update({ followTargetId: 'ann' });
		h.update({ followTargetId: null, hostUserId: 'bob' });
		h.update({ joined: true });
		expect(h.log.cursors.length).toBe(6);
	});
});

describe('hosting', () => {
	it('sends play and pause at once and host seeks 50 ms apart as a second message at the end of the window', () => {
		h = harness({ hosting: true, hostUserId: 'me' });
		const start = Date.now();
		h.video.t = 4;
		h.fire('play');
		h.video.t = 10;
		h.fire('seeked');
		advanceTo(start + 50);
		h.video.t = 20;
		h.fire('seeked');
		advanceTo(start + 70);
		h.video.t = 21;
		advanceTo(start + 400);
		h.fire('pause');
		expect(h.log.playback.map((p) => [p.at - start, p.event, p.t])).toEqual([
			[0, 'play', 4],
			[0, 'seek', 10],
			[100, 'seek', 21],
			[400, 'pause', 21]
		]);
	});

	it('announces every 10 s while hosting, and stops when hosting ends', () => {
		h = harness({ hosting: true, hostUserId: 'me' });
		const start = Date.now();
		advanceTo(start + 20_000);
		h.update({ hosting: false, hostUserId: null });
		advanceTo(start + 60_000);
		expect(h.log.calls.filter((c) => c === 'announce').length).toBe(2);
	});
});

describe('joined session', () => {
	const joinedHarness = () => {
		h = harness({ hostUserId: 'ann', joined: true });
		return Date.now();
	};

	it('applies the host’s playback messages and ignores anyone else’s', () => {
		joinedHarness();
		h.playback({ event: 'seek', t: 12, fromUserId: 'bob' });
		h.playback({ event: 'seek', t: 12, fromUserId: 'ann' });
		h.playback({ event: 'play', t: 15, fromUserId: 'ann' });
		expect(h.log.seeks).toEqual([12, 15]);
		expect(h.video.playing).toBe(true);
		h.playback({ event: 'pause', t: 16, fromUserId: 'ann' });
		expect(h.video.playing).toBe(false);
		expect(h.log.seeks).toEqual([12, 15, 16]);
		expect(h.log.calls.filter((c) => c === 'applied').length).toBe(3);
	});

	it.each([
		{ name: 'the element’s own play 200 ms after an applied play', after: 200, event: 'play' as const, time: 0, leaves: false },
		{ name: 'a play 500 ms after', after: 500, event: 'play' as const, time: 0, leaves: false },
		{ name: 'a play 700 ms after', after: 700, event: 'play' as const, time: 0, leaves: true },
		{ name: 'a pause 700 ms after', after: 700, event: 'pause' as const, time: 0, leaves: true },
		{ name: 'a seek landing on the applied target, 2 s after', after: 2000, event: 'seeked' as const, time: 8.2, leaves: false },
		{ name: 'a seek elsewhere, 700 ms after', after: 700, event: 'seeked' as const, time: 30, leaves: true }
	])('take-over: $name', ({ after, event, time, leaves }) => {
		const start = joinedHarness();
		h.playback({ event: 'play', t: 8, fromUserId: 'ann' });
		advanceTo(start + after);
		h.video.t = time || h.video.t;
		h.fire(event);
		expect(h.log.calls.includes('leave')).toBe(leaves);
		expect(h.log.notices).toEqual(leaves ? ['Vous avez repris la main : session quittée.'] : []);
	});

	it('a gesture with nothing applied yet takes the hand back', () => {
		joinedHarness();
		h.fire('pause');
		expect(h.log.calls).toContain('leave');
	});

	it.each([
		{ input: 'wheel' as const, corrected: false },
		{ input: 'pointer' as const, corrected: false },
		{ input: null, corrected: true }
	])('the host’s cursor drift is corrected unless the user gave $input input in the last second', ({ input, corrected }) => {
		const start = joinedHarness();
		if (input) h.input(input);
		advanceTo(start + 500);
		h.remote('ann', 40, false);
		expect(h.log.seeks).toEqual(corrected ? [40] : []);
	});

	it('ends a session whose host went silent at the next check', () => {
		h = harness({ hostUserId: 'gone', joined: true });
		vi.advanceTimersByTime(5_000);
		expect(h.log.calls).toContain('reset');
	});
});

describe('following', () => {
	it('corrects toward the followed cursor, not for a second after a key, and not after wheel input only in a session', () => {
		h = harness({ followTargetId: 'ann' });
		const start = Date.now();
		h.input('key');
		advanceTo(start + 400);
		h.remote('ann', 10, false);
		expect(h.log.seeks).toEqual([]);
		advanceTo(start + 999);
		expect(h.log.seeks).toEqual([]);
		// The held change is applied once the key's second is over.
		advanceTo(start + 1_000);
		expect(h.log.seeks).toEqual([10]);
		advanceTo(start + 1_200);
		h.input('wheel');
		h.remote('ann', 11, false);
		expect(h.log.seeks).toEqual([10, 11]);
	});

	it('a paused leader followed by a click brings the video to them once the click has settled, later input pushing it back', () => {
		h = harness();
		const start = Date.now();
		h.remote('ann', 20, false);
		h.input('pointer');
		h.update({ followTargetId: 'ann' });
		advanceTo(start + 600);
		h.input('key');
		advanceTo(start + 1_500);
		expect(h.log.seeks).toEqual([]);
		advanceTo(start + 1_600);
		expect(h.log.seeks).toEqual([20]);
		advanceTo(start + 8_000);
		expect(h.log.seeks).toEqual([20]);
	});

	it('a held change is dropped when following ends before the input settles', () => {
		h = harness({ followTargetId: 'ann' });
		const start = Date.now();
		h.input('pointer');
		h.remote('ann', 20, false);
		h.update({ followTargetId: null });
		advanceTo(start + 2_000);
		expect(h.log.seeks).toEqual([]);
	});

	it.each([
		{ name: 'a seek echo 1 s after the correction, on its target', after: 1000, time: 11.1, stops: false },
		{ name: 'a seek 1.3 s after, on its target', after: 1300, time: 11.1, stops: true },
		{ name: 'a seek 300 ms after, anywhere', after: 300, time: 90, stops: false },
		{ name: 'a seek 700 ms after, elsewhere', after: 700, time: 90, stops: true }
	])('take-over: $name', ({ after, time, stops }) => {
		h = harness({ followTargetId: 'ann' });
		const start = Date.now();
		h.remote('ann', 11, false);
		advanceTo(start + after);
		h.video.t = time;
		h.fire('seeked');
		expect(h.log.calls.includes('unfollow')).toBe(stops);
		expect(h.log.notices).toEqual(stops ? ['Vous avez repris la main : suivi arrêté.'] : []);
	});

	it('an edit (a change of the undo history) stops following', () => {
		h = harness({ followTargetId: 'ann' });
		h.history.set(1);
		expect(h.log.calls).toEqual(['unfollow']);
		expect(h.log.notices).toEqual(['Vous avez repris la main : suivi arrêté.']);
	});

	it('a correction from an earlier following older than 600 ms does not excuse a gesture of the new one', () => {
		h = harness({ followTargetId: 'ann' });
		const start = Date.now();
		h.remote('ann', 11, false);
		h.update({ followTargetId: null });
		advanceTo(start + 700);
		h.update({ followTargetId: 'bob' });
		h.video.t = 11;
		h.fire('seeked');
		expect(h.log.calls).toContain('unfollow');
	});
});
