// Lets the rest of the interface keep using the shared video element as if it played the sound:
// while a native player is attached, the media members and events come from the player.
import type { NativeAudioPlayer } from './nativeAudioPlayer';

const MEDIA_EVENTS = [
	'loadedmetadata',
	'durationchange',
	'play',
	'playing',
	'pause',
	'ended',
	'waiting',
	'seeking',
	'seeked',
	'timeupdate',
	'ratechange',
	'volumechange',
	'error'
] as const;

const PLAYER_MEMBERS = new Set([
	'play',
	'pause',
	'fastSeek',
	'currentTime',
	'playbackRate',
	'paused',
	'ended',
	'seeking',
	'duration',
	'volume',
	'muted',
	'error'
]);

const EVENT_SET = new Set<string>(MEDIA_EVENTS);

interface Wrapped<E extends object> {
	proxy: E;
	target: EventTarget;
	player: NativeAudioPlayer | null;
	unforward: (() => void) | null;
}

const wrapped = new WeakMap<object, Wrapped<object>>();

function forward(from: EventTarget, to: EventTarget, when: () => boolean): () => void {
	const handlers = MEDIA_EVENTS.map((name) => {
		const h = () => {
			if (when()) to.dispatchEvent(new Event(name));
		};
		from.addEventListener(name, h);
		return [name, h] as const;
	});
	return () => handlers.forEach(([name, h]) => from.removeEventListener(name, h));
}

/** The proxy of an element (the same one for the same element). */
export function wrap<E extends EventTarget>(video: E): E {
	const existing = wrapped.get(video);
	if (existing) return existing.proxy as E;
	const target = new EventTarget();
	const state: Wrapped<E> = { proxy: null as unknown as E, target, player: null, unforward: null };
	forward(video, target, () => state.player === null);
	state.proxy = new Proxy(video, {
		get(el, prop) {
			if (prop === 'addEventListener' || prop === 'removeEventListener') {
				return (name: string, ...rest: unknown[]) => {
					const on = EVENT_SET.has(name) ? target : el;
					return (on as unknown as Record<string, (...a: unknown[]) => unknown>)[prop as string](name, ...rest);
				};
			}
			if (typeof prop === 'string' && state.player && PLAYER_MEMBERS.has(prop)) {
				const value = (state.player as unknown as Record<string, unknown>)[prop];
				return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(state.player) : value;
			}
			const value = Reflect.get(el, prop, el);
			return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(el) : value;
		},
		set(el, prop, value) {
			if (typeof prop === 'string' && state.player && PLAYER_MEMBERS.has(prop)) {
				(state.player as unknown as Record<string, unknown>)[prop] = value;
				return true;
			}
			return Reflect.set(el, prop, value, el);
		}
	});
	wrapped.set(video, state as Wrapped<object>);
	// The proxy is what the rest of the interface holds: it answers for its element, so wrapping it
	// again or asking whether a player drives it reaches the same state.
	wrapped.set(state.proxy, state as Wrapped<object>);
	return state.proxy;
}

/** Drives the element from the player; answers the detach function. */
export function attach<E extends EventTarget & { pause(): void; muted: boolean }>(video: E, player: NativeAudioPlayer): () => void {
	wrap(video);
	const state = wrapped.get(video) as Wrapped<E>;
	state.unforward?.();
	state.player = player;
	video.pause();
	video.muted = true;
	const stop = forward(player, state.target, () => state.player === player);
	state.unforward = stop;
	return () => {
		stop();
		if (state.player === player) {
			state.player = null;
			state.unforward = null;
		}
	};
}

export function hasNativePlayer(video: object | null | undefined): boolean {
	return !!video && wrapped.get(video)?.player != null;
}

export function attachedPlayer(video: object | null | undefined): NativeAudioPlayer | null {
	return (video && wrapped.get(video)?.player) || null;
}

/** Whether the clock of the element advances: the native clock when one drives it. */
export function clockAdvancing(video: (EventTarget & { paused: boolean; ended: boolean }) | null | undefined): boolean {
	if (!video) return false;
	const player = attachedPlayer(video);
	if (player) return player.clockAdvancing;
	return !video.paused && !video.ended;
}

export function audiblePosition(video: object | null | undefined): number | null {
	return attachedPlayer(video)?.audiblePosition() ?? null;
}

/** Another name for the band: a native player loops an active loop by itself. */
export const isNativePlayerAttached = hasNativePlayer;
export const videoClockAdvancing = clockAdvancing;
