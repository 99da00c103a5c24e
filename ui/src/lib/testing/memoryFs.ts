/**
 * An in-memory file system for the client services' tests: absolute paths, folders made
 * explicitly (or by a recursive mkdir), a modification clock the test moves, and hooks that
 * hold or fail a chosen call.
 */
import type { DirEntry, FileInfo, FileSystem } from '../desktop/fs';

type Op = keyof FileSystem;

export class MemoryFs implements FileSystem {
	files = new Map<string, { text: string; mtime: number }>();
	dirs = new Set<string>(['/']);
	clock = 1_000;
	calls: { op: Op; path: string }[] = [];
	/** Called before each operation; may throw (the operation fails) or wait. */
	hook: ((op: Op, path: string) => void | Promise<void>) | null = null;

	constructor(dirs: string[] = []) {
		for (const d of dirs) this.addDir(d);
	}

	addDir(path: string): void {
		const parts = path.split('/').filter(Boolean);
		for (let i = 1; i <= parts.length; i++) this.dirs.add('/' + parts.slice(0, i).join('/'));
	}

	put(path: string, text: string, mtime = ++this.clock): void {
		this.addDir(parent(path));
		this.files.set(path, { text, mtime });
	}

	text(path: string): string | undefined {
		return this.files.get(path)?.text;
	}

	private async enter(op: Op, path: string): Promise<void> {
		this.calls.push({ op, path });
		if (this.hook) await this.hook(op, path);
	}

	async exists(path: string) {
		await this.enter('exists', path);
		return this.files.has(path) || this.dirs.has(path);
	}
	async readText(path: string) {
		await this.enter('readText', path);
		const f = this.files.get(path);
		if (!f) throw `failed to open file "${path}": No such file or directory (os error 2)`;
		return f.text;
	}
	async writeText(path: string, text: string) {
		await this.enter('writeText', path);
		if (!this.dirs.has(parent(path))) throw `failed to open file "${path}": No such file or directory (os error 2)`;
		this.files.set(path, { text, mtime: ++this.clock });
	}
	async rename(from: string, to: string) {
		await this.enter('rename', from);
		const f = this.files.get(from);
		if (!f) throw `failed to rename "${from}": No such file or directory (os error 2)`;
		this.files.delete(from);
		this.files.set(to, f);
	}
	async mkdir(path: string, options: { recursive?: boolean } = {}) {
		await this.enter('mkdir', path);
		if (!options.recursive && !this.dirs.has(parent(path))) throw `failed to create folder "${path}": No such file or directory (os error 2)`;
		this.addDir(path);
	}
	async readDir(path: string): Promise<DirEntry[]> {
		await this.enter('readDir', path);
		if (!this.dirs.has(path)) throw `failed to read folder "${path}": No such file or directory (os error 2)`;
		const out: DirEntry[] = [];
		for (const f of this.files.keys()) if (parent(f) === path) out.push({ name: base(f), isFile: true, isDirectory: false });
		for (const d of this.dirs) if (d !== path && parent(d) === path) out.push({ name: base(d), isFile: false, isDirectory: true });
		return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
	}
	async stat(path: string): Promise<FileInfo> {
		await this.enter('stat', path);
		const f = this.files.get(path);
		if (f) return { isFile: true, isDirectory: false, size: new TextEncoder().encode(f.text).length, mtime: f.mtime };
		if (this.dirs.has(path)) return { isFile: false, isDirectory: true, size: 0, mtime: null };
		throw `failed to stat "${path}": No such file or directory (os error 2)`;
	}
	async remove(path: string, options: { recursive?: boolean } = {}) {
		await this.enter('remove', path);
		if (this.files.delete(path)) return;
		if (!this.dirs.has(path)) throw `failed to remove "${path}": No such file or directory (os error 2)`;
		const inside = [...this.files.keys()].some((f) => f.startsWith(path + '/'));
		if (inside && !options.recursive) throw `failed to remove "${path}": Directory not empty (os error 39)`;
		for (const f of [...this.files.keys()]) if (f.startsWith(path + '/')) this.files.delete(f);
		for (const d of [...this.dirs]) if (d === path || d.startsWith(path + '/')) this.dirs.delete(d);
	}
}

function parent(path: string): string {
	const i = path.lastIndexOf('/');
	return i <= 0 ? '/' : path.slice(0, i);
}
function base(path: string): string {
	return path.slice(path.lastIndexOf('/') + 1);
}
