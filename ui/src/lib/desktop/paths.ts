/** Folders of the user and of the application, through the host's path plug-in. */
import { invoke } from '../ipc';

/** Base folder numbers as the host's path plug-in numbers them. */
export const BaseDirectory = {
	Document: 6,
	AppData: 14,
	Desktop: 18,
	Home: 21
} as const;

export function resolveDirectory(directory: number, path?: string): Promise<string> {
	return invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

export const appDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppData);
export const documentDir = (): Promise<string> => resolveDirectory(BaseDirectory.Document);
export const desktopDir = (): Promise<string> => resolveDirectory(BaseDirectory.Desktop);
export const homeDir = (): Promise<string> => resolveDirectory(BaseDirectory.Home);

/** "linux", "macos", "windows", … as the host's os plug-in reports it. */
export function osType(): Promise<string> {
	return invoke<string>('plugin:os|os_type');
}
export function osVersion(): Promise<string> {
	return invoke<string>('plugin:os|version');
}
export function appVersion(): Promise<string> {
	return invoke<string>('plugin:app|version');
}
