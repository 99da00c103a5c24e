/**
 * Files through the host's file-system plug-in, with absolute paths (the host checks each one
 * against the window's scope). `FileSystem` is the shape the client services are written
 * against, so that tests can hand them an in-memory one.
 */
import { invoke, readFile } from '../ipc';

export interface DirEntry {
	name: string;
	isFile: boolean;
	isDirectory: boolean;
}

export interface FileInfo {
	isFile: boolean;
	isDirectory: boolean;
	size: number;
	/** Milliseconds since the epoch, null when the system gives none. */
	mtime: number | null;
}

export interface FileSystem {
	exists(path: string): Promise<boolean>;
	readText(path: string): Promise<string>;
	writeText(path: string, text: string): Promise<void>;
	rename(from: string, to: string): Promise<void>;
	mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
	readDir(path: string): Promise<DirEntry[]>;
	stat(path: string): Promise<FileInfo>;
	remove(path: string, options?: { recursive?: boolean }): Promise<void>;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

export const desktopFs: FileSystem = {
	exists: (path) => invoke<boolean>('plugin:fs|exists', { path }),
	async readText(path) {
		return utf8.decode(await readFile(path));
	},
	async writeText(path, text) {
		await invoke('plugin:fs|write_text_file', { path, data: text });
	},
	async rename(from, to) {
		await invoke('plugin:fs|rename', { oldPath: from, newPath: to });
	},
	async mkdir(path, options = {}) {
		await invoke('plugin:fs|mkdir', { path, options: { recursive: options.recursive ?? false } });
	},
	async readDir(path) {
		const entries = await invoke<DirEntry[]>('plugin:fs|read_dir', { path });
		return entries.map((e) => ({ name: e.name, isFile: e.isFile, isDirectory: e.isDirectory }));
	},
	async stat(path) {
		const s = await invoke<{ isFile: boolean; isDirectory: boolean; size: number; mtime: number | null }>('plugin:fs|stat', {
			path
		});
		return { isFile: s.isFile, isDirectory: s.isDirectory, size: s.size, mtime: s.mtime ?? null };
	},
	async remove(path, options = {}) {
		await invoke('plugin:fs|remove', { path, options: { recursive: options.recursive ?? false } });
	}
};
