/** Addresses and files handed to the desktop, through the host's opener plug-in. */
import { invoke } from '../ipc';

/** Opens a mailto:, tel:, http: or https: address in the user's default application. */
export async function openUrl(url: string): Promise<void> {
	await invoke('plugin:opener|open_url', { url });
}

/** Shows the file selected in its folder in the file manager. */
export async function revealItemInDir(path: string | string[]): Promise<void> {
	await invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] });
}
