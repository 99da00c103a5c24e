import { describe, expect, it } from 'vitest';
import { attach, clockAdvancing, hasNativePlayer, wrap } from './elementWrapper';
import type { NativeAudioPlayer } from './nativeAudioPlayer';

function element() {
	const el = new EventTarget() as EventTarget & { currentTime: number; paused: boolean; ended: boolean; muted: boolean; pause(): void };
	Object.assign(el, { currentTime: 3, paused: false, ended: false, muted: false, pause: () => (el.paused = true) });
	return el;
}

function fakePlayer() {
	const p = new EventTarget() as EventTarget & { currentTime: number; paused: boolean; clockAdvancing: boolean; audiblePosition(): number };
	Object.assign(p, { currentTime: 42, paused: false, clockAdvancing: true, audiblePosition: () => 42.01 });
	return p as unknown as NativeAudioPlayer & { currentTime: number };
}

describe('shared element wrapper', () => {
	it('reads and writes the player while attached and passes only its events', () => {
		const el = element();
		const w = wrap(el);
		expect(wrap(el)).toBe(w);
		const seen: string[] = [];
		w.addEventListener('timeupdate', () => seen.push('timeupdate'));
		el.dispatchEvent(new Event('timeupdate'));
		expect(seen).toEqual(['timeupdate']);

		const player = fakePlayer();
		const detach = attach(el, player);
		expect(el.paused && el.muted).toBe(true);
		expect(hasNativePlayer(el)).toBe(true);
		expect(w.currentTime).toBe(42);
		w.currentTime = 7;
		expect(player.currentTime).toBe(7);
		expect(el.currentTime).toBe(3);
		el.dispatchEvent(new Event('timeupdate'));
		expect(seen).toEqual(['timeupdate']);
		player.dispatchEvent(new Event('timeupdate'));
		expect(seen).toEqual(['timeupdate', 'timeupdate']);
		expect(clockAdvancing(el)).toBe(true);

		// The wrapped element, as the interface holds it, answers the same.
		expect(wrap(w)).toBe(w);
		expect(hasNativePlayer(w)).toBe(true);
		expect(clockAdvancing(w)).toBe(true);

		detach();
		expect(hasNativePlayer(el)).toBe(false);
		expect(hasNativePlayer(w)).toBe(false);
		expect(w.currentTime).toBe(3);
		player.dispatchEvent(new Event('timeupdate'));
		el.dispatchEvent(new Event('timeupdate'));
		expect(seen).toEqual(['timeupdate', 'timeupdate', 'timeupdate']);
		expect(clockAdvancing(el)).toBe(false);
	});
});
