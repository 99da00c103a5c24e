// A take's file follows its record in the open project. A take that leaves the document (deleted,
// or its recording undone) has its file set aside in the project's trash; one that comes back
// (an undo, a discarded change, a project reopened after a crash) gets its file back; a save
// removes for good what the saved document no longer names. Moves run one after the other, in
// the order the document changed.
import type { ProjectDocument } from '../../document/types';

export interface TakeTrashPorts {
	trash(projectId: string, paths: readonly string[]): Promise<unknown>;
	restore(projectId: string, paths: readonly string[]): Promise<unknown>;
	purge(projectId: string, keepPaths: readonly string[]): Promise<unknown>;
}

// The moves asked so far by the app's follower: whoever looks for a take's file (the takes list,
// the decoder, an export's check) waits for them, so a file on its way back is not found missing.
let moves: Promise<void> = Promise.resolve();
export const takeFileMovesSettled = (): Promise<void> => moves;

/** Take id → file path; null for a document without its dubbing part (it moves nothing). */
function takeFiles(doc: ProjectDocument): Map<string, string> | null {
	return doc.dubbing ? new Map(doc.dubbing.takes.map((t) => [t.id, t.filePath])) : null;
}

export class TakeFileFollower {
	private projectId: string | null = null;
	private files = new Map<string, string>();
	private chain: Promise<void> = Promise.resolve();

	constructor(private readonly ports: TakeTrashPorts) {}

	private run(what: string, move: () => Promise<unknown>): void {
		this.chain = this.chain.then(move).then(
			() => {},
			(err) => console.warn(`[dubbing] ${what} des fichiers de prises échoué`, err)
		);
		moves = this.chain;
	}

	/** The open document, after each of its changes. */
	shown(doc: ProjectDocument | null): void {
		const id = doc?.metadata.id ?? null;
		const next = doc ? takeFiles(doc) : null;
		if (id !== this.projectId) {
			this.projectId = id;
			this.files = next ?? new Map();
			// A delete that was never saved left its file in the trash while the record stayed.
			const paths = [...this.files.values()];
			if (id && paths.length > 0) this.run('rétablissement', () => this.ports.restore(id, paths));
			return;
		}
		if (!id || !next) return;
		const kept = new Set(next.values());
		const gone = [...this.files].filter(([take, path]) => !next.has(take) && !kept.has(path)).map(([, path]) => path);
		const back = [...next].filter(([take]) => !this.files.has(take)).map(([, path]) => path);
		this.files = next;
		if (gone.length > 0) this.run('mise de côté', () => this.ports.trash(id, gone));
		if (back.length > 0) this.run('rétablissement', () => this.ports.restore(id, back));
	}

	/** A document was saved: the trash keeps only the files it names. */
	saved(doc: ProjectDocument): void {
		const id = doc.metadata.id;
		const keep = (doc.dubbing?.takes ?? []).map((t) => t.filePath);
		this.run('suppression', () => this.ports.purge(id, keep));
	}

	/** Resolves once every move asked so far is done. */
	settled(): Promise<void> {
		return this.chain;
	}
}
