/**
 * SQLite databases of the application configuration folder, through the host's SQL plug-in.
 * Parameters are written $1, $2, ... in the query and always passed in `values`, never put
 * into the text.
 */
import { invoke } from '../ipc';

export type SqlValue = string | number | boolean | null | unknown[] | Record<string, unknown>;

export interface QueryResult {
	rowsAffected: number;
	lastInsertId: number;
}

export class Database {
	private constructor(readonly address: string) {}

	/** Opens (and migrates) the database, e.g. "sqlite:projects.db". */
	static async load(address: string): Promise<Database> {
		const loaded = await invoke<string>('plugin:sql|load', { db: address });
		return new Database(loaded);
	}

	/** A handle on a database the back end has already opened (preloaded), without loading it. */
	static get(address: string): Database {
		return new Database(address);
	}

	execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
		return invoke<QueryResult>('plugin:sql|execute', { db: this.address, query, values });
	}

	/** Rows as objects keyed by column name. */
	select<T = Record<string, unknown>>(query: string, values: SqlValue[] = []): Promise<T[]> {
		return invoke<T[]>('plugin:sql|select', { db: this.address, query, values });
	}

	close(): Promise<boolean> {
		return invoke<boolean>('plugin:sql|close', { db: this.address });
	}
}
