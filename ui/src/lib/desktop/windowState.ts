/** Saved window geometry, through the host's window-state plug-in. */
import { invoke } from '../ipc';

export const StateFlags = {
	SIZE: 1,
	POSITION: 2,
	MAXIMIZED: 4,
	VISIBLE: 8,
	DECORATIONS: 16,
	FULLSCREEN: 32,
	ALL: 63
} as const;

export async function saveWindowState(flags?: number): Promise<void> {
	await invoke('plugin:window-state|save_window_state', flags === undefined ? {} : { flags });
}

export async function restoreWindowState(label: string, flags?: number): Promise<void> {
	await invoke('plugin:window-state|restore_state', flags === undefined ? { label } : { label, flags });
}

export function windowStateFilename(): Promise<string> {
	return invoke<string>('plugin:window-state|filename');
}
