// Playback shared with collaborators, run by the editor page on the shared video element: the
// user's cursor sent to the room, a hosted session's play, pause and seek sent, a joined session's
// or a followed person's playback applied and kept in step, the local gesture that takes the hand
// back, and the end of a session whose host went silent. The collaboration module plugs in
// through `setCollabPlaybackPort`; without it the page runs none of this.
import { editorPorts } from '../ports';
import type { Readable } from 'svelte/store';
import { gestureLeavesSession, gestureStopsFollowing, type AppliedDecision, type LocalGesture } from './playbackRules';

export const CURSOR_THROTTLE_MS = 100;
export const CURSOR_RESEND_MS = 5_000;
export const ANNOUNCE_PERIOD_MS = 10_000;
export const SEEK_SPACING_MS = 100;
export const INPUT_HOLD_MS = 1_000;
export const WATCHDOG_MS = 5_000;
const OWN_APPLICATION_MS = 600;

export type Decision = { kind: 'seek' | 'pause' | 'play' | 'none'; t: number | null };

export interface Corrector {
	next(step: { localT: number; remoteT: number; localPlaying: boolean; remotePlaying: boolean; localAdvancing: boolean; nowMs: number }): Decision;
}

export interface SharedPlaybackState {
	followTargetId: string | null;
	hostUserId: string | null;
	joined: boolean;
	hosting: boolean;
}

/** What the collaboration module offers the page. */
export interface CollabPlaybackPort {
	/** Changes of the follow target, the session and the peers' cursors and playing states. */
	changes: Readable<unknown>;
	state(): SharedPlaybackState;
	cursorOf(userId: string): { t: number | null; playing: boolean };
	sendOwnCursor(): void;
	announceHosting(): void;
	sendPlayback(event: 'play' | 'pause' | 'seek', t: number): void;
	noteSessionApplied(): void;
	leaveSession(): void;
	unfollow(): void;
	/** The session's host has not announced for too long (and the user does not host). */
	sessionExpired(nowMs: number): boolean;
	resetSession(): void;
	/** Installs (or clears) what receives the room's playback messages. */
	setPlaybackSink(sink: ((message: Record<string, unknown>) => void) | null): void;
	/** The playback message of the current host, or null for anything else. */
	hostPlayback(message: Record<string, unknown>): { event: 'play' | 'pause' | 'seek'; t: number } | null;
	newCorrector(): Corrector;
	notice(message: string): void;
}

/** The page's side: the shared video, the playhead, the undo history, time and timers. */
export interface PagePlayback {
	now(): number;
	playhead: Readable<number>;
	/** Any change of the undo history's entries or position. */
	history: Readable<unknown>;
	video: {
		time(): number | null;
		playing(): boolean;
		/** The clock really advances (not only asked to play). */
		advancing(): boolean;
		play(): void;
		pause(): void;
		/** Listens to the current element's play, pause and seeked events, following element changes. */
		listen(on: (event: 'play' | 'pause' | 'seeked') => void): () => void;
	};
	seekToTime(t: number): void;
	/** Pointer down, key down and wheel, in the capture phase. */
	listenInput(on: (kind: 'pointer' | 'key' | 'wheel') => void): () => void;
	setInterval(fn: () => void, ms: number): () => void;
	setTimeout(fn: () => void, ms: number): () => void;
}

export function startCollabPlayback(page: PagePlayback): () => void {
	const port = editorPorts.collabPlayback.session;
	if (!port) return () => {};
	return new CollabPlayback(port, page).start();
}

interface Mode {
	kind: 'follow' | 'session';
	/** The followed person or the host. */
	leader: string;
	corrector: Corrector;
	applied: AppliedDecision | null;
	lastRemote: string;
}

export class CollabPlayback {
	private cleanups: (() => void)[] = [];
	private lastCursorAt = -Infinity;
	private trailingCursor: (() => void) | null = null;
	private lastSeekSentAt = -Infinity;
	private trailingSeek: (() => void) | null = null;
	private announcing: (() => void) | null = null;
	private heldCorrection: (() => void) | null = null;
	private lastPointerKeyAt = -Infinity;
	private lastWheelAt = -Infinity;
	private mode: Mode | null = null;
	private followApplied: AppliedDecision | null = null;
	private lastShared: string | null = null;

	constructor(
		private readonly port: CollabPlaybackPort,
		private readonly page: PagePlayback
	) {}

	start(): () => void {
		const c = this.cleanups;
		let first = true;
		c.push(
			this.page.playhead.subscribe(() => {
				if (first) return void (first = false);
				this.playheadChanged();
			})
		);
		c.push(this.page.setInterval(() => this.sendCursor(), CURSOR_RESEND_MS));
		c.push(this.page.setInterval(() => this.watchdog(), WATCHDOG_MS));
		c.push(this.page.video.listen((e) => this.videoEvent(e)));
		c.push(
			this.page.listenInput((kind) => {
				if (kind === 'wheel') this.lastWheelAt = this.page.now();
				else this.lastPointerKeyAt = this.page.now();
			})
		);
		c.push(this.port.changes.subscribe(() => this.sharedChanged()));
		let firstHistory = true;
		c.push(
			this.page.history.subscribe(() => {
				if (firstHistory) return void (firstHistory = false);
				this.edited();
			})
		);
		this.port.setPlaybackSink((m) => this.playbackMessage(m));
		c.push(() => this.port.setPlaybackSink(null));
		c.push(() => this.trailingCursor?.());
		c.push(() => this.trailingSeek?.());
		c.push(() => this.announcing?.());
		c.push(() => this.heldCorrection?.());
		return () => {
			for (const fn of this.cleanups.splice(0).reverse()) fn();
		};
	}

	// ---------------------------------------------------------------- cursor broadcast

	private sendCursor(): void {
		this.lastCursorAt = this.page.now();
		this.port.sendOwnCursor();
	}

	/** At most one cursor per window; the last change inside a window goes out at its end. */
	private playheadChanged(): void {
		const now = this.page.now();
		const since = now - this.lastCursorAt;
		if (since >= CURSOR_THROTTLE_MS) {
			this.trailingCursor?.();
			this.trailingCursor = null;
			return this.sendCursor();
		}
		if (this.trailingCursor) return;
		this.trailingCursor = this.page.setTimeout(() => {
			this.trailingCursor = null;
			this.sendCursor();
		}, CURSOR_THROTTLE_MS - since);
	}

	// ---------------------------------------------------------------- state changes

	private sharedChanged(): void {
		const s = this.port.state();
		// The room sees at once whom the user follows or whose session it joined.
		const shared = `${s.followTargetId}|${s.joined}|${s.hostUserId}`;
		if (shared !== this.lastShared) {
			const first = this.lastShared === null;
			this.lastShared = shared;
			if (!first) this.sendCursor();
		}
		this.hostingChanged(s.hosting);
		const leader = s.followTargetId ?? (s.joined ? s.hostUserId : null);
		const kind: Mode['kind'] = s.followTargetId ? 'follow' : 'session';
		if (!leader) {
			this.mode = null;
			return;
		}
		if (!this.mode || this.mode.leader !== leader || this.mode.kind !== kind) {
			let applied: AppliedDecision | null = null;
			if (kind === 'follow') {
				// A correction made long before this following began is not this following's.
				const last = this.followApplied;
				applied = last && this.page.now() - last.at <= OWN_APPLICATION_MS ? last : null;
				this.followApplied = applied;
			}
			this.mode = { kind, leader, corrector: this.port.newCorrector(), applied, lastRemote: '' };
		}
		const remote = this.port.cursorOf(leader);
		const key = `${remote.t}|${remote.playing}`;
		if (key === this.mode.lastRemote) return;
		this.mode.lastRemote = key;
		this.correct(this.mode, remote);
	}

	private hostingChanged(hosting: boolean): void {
		if (hosting && !this.announcing) this.announcing = this.page.setInterval(() => this.port.announceHosting(), ANNOUNCE_PERIOD_MS);
		if (!hosting && this.announcing) {
			this.announcing();
			this.announcing = null;
			this.trailingSeek?.();
			this.trailingSeek = null;
		}
	}

	private correct(mode: Mode, remote: { t: number | null; playing: boolean }): void {
		if (remote.t === null) return;
		const now = this.page.now();
		const lastInput = mode.kind === 'session' ? Math.max(this.lastPointerKeyAt, this.lastWheelAt) : this.lastPointerKeyAt;
		if (now - lastInput < INPUT_HOLD_MS) return this.correctAfterHold(mode, INPUT_HOLD_MS - (now - lastInput));
		const v = this.page.video;
		const localT = v.time();
		if (localT === null) return;
		const decision = mode.corrector.next({ localT, remoteT: remote.t, localPlaying: v.playing(), remotePlaying: remote.playing, localAdvancing: v.advancing(), nowMs: now });
		this.apply(mode, decision);
	}

	/**
	 * A cursor change held back by the user's input is applied once the input has settled: the
	 * leader may not move again (a paused leader, the click on "Suivre" itself), and the video
	 * would otherwise stay where it was.
	 */
	private correctAfterHold(mode: Mode, waitMs: number): void {
		this.heldCorrection?.();
		this.heldCorrection = this.page.setTimeout(() => {
			this.heldCorrection = null;
			if (this.mode === mode) this.correct(mode, this.port.cursorOf(mode.leader));
		}, waitMs);
	}

	private apply(mode: Mode, d: Decision): void {
		if (d.kind === 'none') return;
		const v = this.page.video;
		if (d.kind === 'seek' && d.t !== null) this.page.seekToTime(d.t);
		else if (d.kind === 'pause') {
			v.pause();
			if (d.t !== null) this.page.seekToTime(d.t);
		} else if (d.kind === 'play') {
			if (d.t !== null) this.page.seekToTime(d.t);
			v.play();
		}
		const now = this.page.now();
		const target = d.t ?? mode.applied?.target ?? v.time() ?? 0;
		mode.applied = { at: now, target };
		if (mode.kind === 'session') this.port.noteSessionApplied();
		else this.followApplied = mode.applied;
	}

	private playbackMessage(message: Record<string, unknown>): void {
		const mode = this.mode;
		if (!mode || mode.kind !== 'session') return;
		const m = this.port.hostPlayback(message);
		if (!m) return;
		this.apply(mode, { kind: m.event, t: m.t });
	}

	// ---------------------------------------------------------------- local gestures

	private videoEvent(event: 'play' | 'pause' | 'seeked'): void {
		const now = this.page.now();
		const time = this.page.video.time() ?? 0;
		if (this.port.state().hosting) this.hostEvent(event, time);
		else this.sendCursorIfPlayPause(event);
		const mode = this.mode;
		if (!mode) return;
		const g: LocalGesture = event === 'seeked' ? { kind: 'seek', now, time } : { kind: event, now };
		if (mode.kind === 'session' && gestureLeavesSession(g, mode.applied)) {
			this.mode = null;
			this.port.leaveSession();
			this.port.notice('Vous avez repris la main : session quittée.');
		} else if (mode.kind === 'follow' && gestureStopsFollowing(g, mode.applied)) {
			this.stopFollowing();
		}
	}

	private sendCursorIfPlayPause(event: 'play' | 'pause' | 'seeked'): void {
		if (event !== 'seeked') this.sendCursor();
	}

	private hostEvent(event: 'play' | 'pause' | 'seeked', time: number): void {
		if (event !== 'seeked') {
			this.sendCursor();
			return this.port.sendPlayback(event, time);
		}
		const now = this.page.now();
		const since = now - this.lastSeekSentAt;
		if (since >= SEEK_SPACING_MS) {
			this.trailingSeek?.();
			this.trailingSeek = null;
			this.lastSeekSentAt = now;
			return this.port.sendPlayback('seek', time);
		}
		if (this.trailingSeek) return;
		this.trailingSeek = this.page.setTimeout(() => {
			this.trailingSeek = null;
			this.lastSeekSentAt = this.page.now();
			this.port.sendPlayback('seek', this.page.video.time() ?? time);
		}, SEEK_SPACING_MS - since);
	}

	private edited(): void {
		if (this.mode?.kind === 'follow') this.stopFollowing();
	}

	private stopFollowing(): void {
		this.mode = null;
		this.port.unfollow();
		this.port.notice('Vous avez repris la main : suivi arrêté.');
	}

	private watchdog(): void {
		if (this.port.sessionExpired(this.page.now())) this.port.resetSession();
	}
}
