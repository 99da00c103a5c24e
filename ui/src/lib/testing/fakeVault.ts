/**
 * An in-memory stand-in for the vault plug-in: snapshot "files" that remember their password,
 * clients with text records, and switches that make a write or the save fail.
 */
import type { OpenedVault, VaultRecords } from '../state/tokenVault';
import type { MemoryFs } from './memoryFs';

export class FakeVaultStore {
	/** Saved snapshots by path: the password and the clients' records. */
	saved = new Map<string, { password: string; clients: Map<string, Map<string, string>> }>();
	failSave = false;
	failInsert = false;

	constructor(private readonly fs?: MemoryFs) {}

	async open(path: string, password: string): Promise<OpenedVault> {
		// The snapshot file follows the memory fs when one is given (renamed aside, removed).
		const onDisk = this.fs ? this.fs.files.has(path) : this.saved.has(path);
		const snap = onDisk ? this.saved.get(path) : undefined;
		if (onDisk && (!snap || snap.password !== password)) throw 'failed to open the vault: wrong password or damaged file';
		const clients = new Map<string, Map<string, string>>([...(snap?.clients ?? new Map<string, Map<string, string>>())].map(([k, v]) => [k, new Map(v)]));
		const store = this;
		const records = (name: string): VaultRecords => ({
			async get(key) {
				return clients.get(name)?.get(key) ?? null;
			},
			async insert(key, value) {
				if (store.failInsert) throw 'insert refused';
				clients.get(name)!.set(key, value);
			},
			async remove(key) {
				clients.get(name)!.delete(key);
			}
		});
		return {
			async loadClient(name) {
				if (!clients.has(name)) throw `client ${name} not found`;
				return records(name);
			},
			async createClient(name) {
				clients.set(name, new Map());
				return records(name);
			},
			async save() {
				if (store.failSave) throw 'failed to write the snapshot';
				store.saved.set(path, { password, clients: new Map([...clients].map(([k, v]) => [k, new Map(v)])) });
				store.fs?.put(path, '<sealed>');
			}
		};
	}

	record(path: string, key: string): string | undefined {
		return this.saved.get(path)?.clients.get('velmaris')?.get(key);
	}
}

/** Window events shared by the windows of one test (delivered to every listener, emitter included). */
export class FakeEventBus {
	private handlers = new Map<string, Set<(payload: unknown) => void>>();
	async emit(event: string, payload: unknown): Promise<void> {
		const copy = JSON.parse(JSON.stringify(payload ?? null));
		for (const h of [...(this.handlers.get(event) ?? [])]) queueMicrotask(() => h(copy));
	}
	async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
		const set = this.handlers.get(event) ?? new Set();
		this.handlers.set(event, set);
		const h = handler as (p: unknown) => void;
		set.add(h);
		return () => set.delete(h);
	}
}
