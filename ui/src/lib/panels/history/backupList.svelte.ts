// The backups of the open project as the "Sauvegardes" view lists them: loaded the first time the
// view is shown for a project and after a creation, loaded again when shown after a failure, and
// emptied when another project is shown. Summaries are read one by one after the list.
import type { BackupEntry, BackupSummary, FileService } from '../../state/fileService';

export type BackupFiles = Pick<FileService, 'listSnapshotsOrThrow' | 'readSnapshotSummary' | 'snapshotProjectOrThrow'>;

export class BackupList {
	projectId = $state<string | null>(null);
	entries = $state<BackupEntry[]>([]);
	summaries = $state<Record<string, BackupSummary>>({});
	status = $state<'idle' | 'loading' | 'ready' | 'failed'>('idle');
	creating = $state(false);
	private generation = 0;

	constructor(private readonly files: () => BackupFiles) {}

	/** The view is shown for this project. */
	show(projectId: string): void {
		if (projectId !== this.projectId) this.forget(projectId);
		if (this.status === 'idle' || this.status === 'failed') void this.load();
	}

	/** Another project (or none) is open: nothing of the last one stays. */
	forget(projectId: string | null): void {
		if (projectId === this.projectId) return;
		this.generation++;
		this.projectId = projectId;
		this.entries = [];
		this.summaries = {};
		this.status = 'idle';
		this.creating = false;
	}

	async load(): Promise<void> {
		const id = this.projectId;
		if (!id) return;
		const gen = ++this.generation;
		this.status = 'loading';
		try {
			const list = await this.files().listSnapshotsOrThrow(id);
			if (gen !== this.generation) return;
			this.entries = list;
			this.summaries = {};
			this.status = 'ready';
			for (const e of list) void this.readSummary(gen, e.path);
		} catch (err) {
			if (gen !== this.generation) return;
			console.error('[HistoryTab] loadEntries failed:', err);
			this.entries = [];
			this.status = 'failed';
		}
	}

	private async readSummary(gen: number, path: string): Promise<void> {
		let summary: BackupSummary;
		try {
			summary = await this.files().readSnapshotSummary(path);
		} catch {
			summary = { timestamp: new Date(0), projectName: '', nbCues: 0, nbRoles: 0, durationSec: 0, sizeBytes: 0, corrupted: true };
		}
		if (gen === this.generation) this.summaries = { ...this.summaries, [path]: summary };
	}

	/** Writes a backup of the document and lists the backups again; a failure throws. */
	async create(doc: Parameters<BackupFiles['snapshotProjectOrThrow']>[1]): Promise<void> {
		const id = this.projectId;
		if (!id || this.creating || doc.metadata.id !== id) return;
		this.creating = true;
		try {
			await this.files().snapshotProjectOrThrow(id, doc);
		} finally {
			if (this.projectId === id) this.creating = false;
		}
		if (this.projectId === id) await this.load();
	}
}
