// The fullscreen of an exported-file player: the whole window for the picture, and back to the
// window's earlier state (fullscreen or maximised) on leaving. One player at a time; the export
// overlays read `playerFullscreen` to leave Escape to it.
import { get, writable } from 'svelte/store';
import { getCurrentWindow } from '../../desktop/appWindow';

export const PLAYER_FULLSCREEN_CLASS = 'velmaris-player-fullscreen';

export const playerFullscreen = writable(false);

let before: { fullscreen: boolean; maximized: boolean } | null = null;
// Window calls run one after the other: a leave never overtakes the enter that read the state.
let queue: Promise<void> = Promise.resolve();

function enqueue(step: () => Promise<void>): Promise<void> {
	queue = queue.then(step).catch((err) => console.warn('[export] plein écran du lecteur impossible:', err));
	return queue;
}

function enterPlayerFullscreen(): Promise<void> {
	if (get(playerFullscreen)) return queue;
	// Set at once, so an Escape pressed meanwhile already belongs to the player.
	playerFullscreen.set(true);
	document.body.classList.add(PLAYER_FULLSCREEN_CLASS);
	return enqueue(async () => {
		const win = getCurrentWindow();
		before = { fullscreen: await win.isFullscreen(), maximized: await win.isMaximized().catch(() => false) };
		if (!before.fullscreen) await win.setFullscreen(true);
	});
}

export function leavePlayerFullscreen(): Promise<void> {
	if (!get(playerFullscreen)) return queue;
	playerFullscreen.set(false);
	document.body.classList.remove(PLAYER_FULLSCREEN_CLASS);
	return enqueue(async () => {
		const was = before;
		before = null;
		const win = getCurrentWindow();
		if (!was?.fullscreen) await win.setFullscreen(false);
		if (was?.maximized) await win.maximize();
	});
}

export function togglePlayerFullscreen(): Promise<void> {
	return get(playerFullscreen) ? leavePlayerFullscreen() : enterPlayerFullscreen();
}
