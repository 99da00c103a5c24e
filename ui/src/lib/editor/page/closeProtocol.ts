// Leaving the open project: the quit of the editor (back to the home page) and the close of the
// main window, with the unsaved-changes dialog in between. Automatic saving, when it is on, saves
// instead of asking; a failed save always keeps the project open and says so. In a real-time
// session nothing is asked either: the session's state is written to the project's file first,
// so the file on disk holds the work.
import { writable, type Readable } from 'svelte/store';
import type { NoticeKind } from '../../shell/notices';

export interface CloseDeps {
	isDirty(): boolean;
	/** The project is edited in a real-time session, which saves by itself. */
	isRealtime(): boolean;
	autoSaves(): boolean;
	commitPendingEdit(): boolean;
	/** The modules that may hold the editor's exit (they ask the user); false stays. */
	switchAllowed(): Promise<boolean>;
	saveProject(): Promise<boolean>;
	saveProjectAutomatically(): Promise<void>;
	discardProjectChanges(): Promise<void>;
	goHome(): Promise<void>;
	/** Asks the window to close again (its close handlers run once more). */
	requestWindowClose(): Promise<void>;
	notice(message: string, kind: NoticeKind, durationMs: number): void;
}

const AUTO_SAVE_FAILED = 'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou utilisez « Enregistrer sous ».';

export class CloseProtocol {
	private readonly open = writable(false);
	readonly unsavedDialogOpen: Readable<boolean> = { subscribe: this.open.subscribe };
	private quitPending = false;
	private windowClosePending = false;
	private closingSave = false;

	constructor(private readonly deps: CloseDeps) {}

	private needsSave(): boolean {
		return this.deps.isDirty() && !this.deps.isRealtime();
	}

	/** The session's state written to the project's file; false (told) when that failed. */
	private async writeSession(): Promise<boolean> {
		try {
			await this.deps.saveProjectAutomatically();
			return true;
		} catch (err) {
			console.error('Session save on leave failed:', err);
			this.deps.notice(AUTO_SAVE_FAILED, 'error', 6000);
			return false;
		}
	}

	async quit(): Promise<void> {
		const d = this.deps;
		if (!d.commitPendingEdit()) return;
		if (!(await d.switchAllowed())) return;
		if (d.isRealtime()) {
			if (await this.writeSession()) await d.goHome();
			return;
		}
		if (!this.needsSave()) return d.goHome();
		if (d.autoSaves()) {
			try {
				await d.saveProjectAutomatically();
			} catch (err) {
				console.error('Auto-save on quit failed:', err);
				d.notice(AUTO_SAVE_FAILED, 'error', 6000);
				return;
			}
			if (!d.isDirty()) await d.goHome();
			return;
		}
		this.quitPending = true;
		this.open.set(true);
	}

	/** The main window's close guard: true lets the window be destroyed. */
	async windowCloseRequested(): Promise<boolean> {
		const d = this.deps;
		if (!d.commitPendingEdit()) return false;
		if (this.closingSave) return false;
		if (d.isRealtime()) {
			this.closingSave = true;
			try {
				return await this.writeSession();
			} finally {
				this.closingSave = false;
			}
		}
		if (!this.needsSave()) return true;
		if (d.autoSaves()) {
			this.closingSave = true;
			try {
				await d.saveProjectAutomatically();
			} catch (err) {
				console.error('Auto-save on close failed:', err);
				d.notice(AUTO_SAVE_FAILED, 'error', 6000);
				return false;
			} finally {
				this.closingSave = false;
			}
			return !d.isDirty();
		}
		this.windowClosePending = true;
		this.open.set(true);
		return false;
	}

	private async runPending(): Promise<void> {
		this.open.set(false);
		if (this.windowClosePending) {
			this.windowClosePending = false;
			this.quitPending = false;
			await this.deps.requestWindowClose();
		} else if (this.quitPending) {
			this.quitPending = false;
			await this.deps.goHome();
		}
	}

	async answerSave(): Promise<void> {
		let saved = false;
		try {
			saved = await this.deps.saveProject();
		} catch (err) {
			console.error('Erreur lors de la sauvegarde:', err);
			this.deps.notice('Enregistrement impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».', 'error', 6000);
			return;
		}
		if (saved && !this.deps.isDirty()) await this.runPending();
	}

	async answerDiscard(): Promise<void> {
		try {
			await this.deps.discardProjectChanges();
		} catch (err) {
			console.error('Discard failed:', err);
			this.deps.notice('Impossible de fermer le projet sans enregistrer. Réessayez ou enregistrez vos modifications.', 'error', 6000);
			return;
		}
		await this.runPending();
	}

	answerCancel(): void {
		this.open.set(false);
		this.quitPending = false;
		this.windowClosePending = false;
	}
}
