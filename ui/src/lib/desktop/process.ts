/** Ending or restarting the application, through the host's process plug-in. */
import { invoke } from '../ipc';

export async function exitApp(code = 0): Promise<void> {
	await invoke('plugin:process|exit', { code });
}

/** Starts the application again in place of this one (only answers when that fails). */
export async function relaunch(): Promise<void> {
	await invoke('plugin:process|restart');
}
