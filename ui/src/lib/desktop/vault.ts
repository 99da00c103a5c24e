/**
 * The encrypted vault plug-in: one snapshot file opened with a password, named clients in it,
 * each holding small records whose values travel as bytes. Every call names its snapshot.
 */
import { invoke } from '../ipc';

const enc = new TextEncoder();
const dec = new TextDecoder();

export class VaultClient {
	constructor(
		readonly snapshotPath: string,
		readonly name: string
	) {}

	private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
		return invoke<T>(`plugin:vault|${cmd}`, { snapshotPath: this.snapshotPath, client: this.name, ...args });
	}

	/** The record's text, or null when absent. */
	async get(key: string): Promise<string | null> {
		const bytes = await this.call<number[] | null>('get_store_record', { key });
		return bytes === null ? null : dec.decode(new Uint8Array(bytes));
	}
	async insert(key: string, value: string): Promise<void> {
		await this.call('save_store_record', { key, value: Array.from(enc.encode(value)) });
	}
	async remove(key: string): Promise<void> {
		await this.call('remove_store_record', { key });
	}
}

export class Vault {
	private constructor(readonly snapshotPath: string) {}

	/** Opens the snapshot (a missing file starts an empty vault); a wrong password fails. */
	static async load(snapshotPath: string, password: string): Promise<Vault> {
		await invoke('plugin:vault|initialize', { snapshotPath, password });
		return new Vault(snapshotPath);
	}

	/** The existing client; fails when there is none. */
	async loadClient(name: string): Promise<VaultClient> {
		await invoke('plugin:vault|load_client', { snapshotPath: this.snapshotPath, client: name });
		return new VaultClient(this.snapshotPath, name);
	}
	/** A new empty client (replacing one of the same name). */
	async createClient(name: string): Promise<VaultClient> {
		await invoke('plugin:vault|create_client', { snapshotPath: this.snapshotPath, client: name });
		return new VaultClient(this.snapshotPath, name);
	}
	/** Writes the snapshot file. */
	async save(): Promise<void> {
		await invoke('plugin:vault|save', { snapshotPath: this.snapshotPath });
	}
	/** Forgets the opened vault in the back end. */
	async unload(): Promise<void> {
		await invoke('plugin:vault|destroy', { snapshotPath: this.snapshotPath });
	}
}

export function getVaultPassword(): Promise<string> {
	return invoke<string>('get_vault_password');
}
