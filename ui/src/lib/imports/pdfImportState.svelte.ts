// The PDF import dialog's reading and importing: attempts are numbered so that only the
// latest may change the dialog; closing aborts a running read.
import type { ProjectDocument } from '../document/types';
import { attachRoleTargets } from './drafts';
import { isAbortError, readPdfDialogueSheet } from './pdfReader';
import { SHEET_MESSAGES, maxPdfBytes, type DialogueDraft } from './pdfSheet';
import { importServices } from './services';
import { baseName } from './video';

const PDF_READ_FAILED = 'Impossible de lire ce PDF. Exportez-le à nouveau puis réessayez.';
const PDF_IMPORT_FAILED = 'L’import n’a pas pu être ajouté au projet. Vérifiez les lignes et réessayez.';

const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

export class PdfImportState {
	draft = $state<DialogueDraft | null>(null);
	fileName = $state('');
	analysing = $state(false);
	opening = $state(false);
	importing = $state(false);
	error = $state<string | null>(null);
	confirmClose = $state(false);
	progress = $state({ page: 0, total: 0 });
	/** Bumped for each new draft, so that the review pane is made anew. */
	draftKey = $state(0);

	private attempt = 0;
	private controller: AbortController | null = null;
	private destroyed = false;

	get busy(): boolean {
		return this.opening || this.analysing || this.importing;
	}

	async choose(project: ProjectDocument | null, disabled: boolean): Promise<void> {
		if (this.busy || disabled || this.destroyed) return;
		const n = ++this.attempt;
		const current = () => n === this.attempt && !this.destroyed;
		this.opening = true;
		this.error = null;
		try {
			const path = await importServices.pickFile({ filters: [{ name: 'Fiche de dialogue PDF', extensions: ['pdf'] }] });
			if (!current() || !path) return;
			if ((await importServices.fileSize(path)) > maxPdfBytes) throw new Error(SHEET_MESSAGES.tooLarge);
			if (!current()) return;
			const controller = new AbortController();
			this.controller = controller;
			this.analysing = true;
			this.progress = { page: 0, total: 0 };
			const bytes = await importServices.readBytes(path);
			if (!current()) return;
			const draft = await readPdfDialogueSheet(bytes, controller.signal, (page, total) => {
				if (current()) this.progress = { page, total };
			});
			if (!current()) return;
			this.draft = attachRoleTargets(draft, project?.roles ?? []);
			this.draftKey++;
			this.confirmClose = false;
			this.fileName = baseName(path);
		} catch (err) {
			if (current() && !isAbortError(err)) this.error = messageOf(err) || PDF_READ_FAILED;
		} finally {
			if (current()) {
				this.opening = false;
				this.analysing = false;
				this.controller = null;
			}
		}
	}

	/** false while importing (closing is refused then). */
	close(): boolean {
		if (this.importing) return false;
		this.attempt++;
		this.controller?.abort();
		this.controller = null;
		this.draft = null;
		this.fileName = '';
		this.error = null;
		this.confirmClose = false;
		this.opening = false;
		this.analysing = false;
		this.progress = { page: 0, total: 0 };
		return true;
	}

	destroy(): void {
		this.destroyed = true;
		this.attempt++;
		this.controller?.abort();
		this.controller = null;
	}

	/** Runs the import; true when it succeeded (the dialog then closes). */
	async runImport(projectId: string, onimport: (draft: DialogueDraft, projectId: string) => unknown): Promise<boolean> {
		if (!this.draft || this.busy) return false;
		this.importing = true;
		this.error = null;
		try {
			await onimport(this.draft, projectId);
			return true;
		} catch (err) {
			this.error = messageOf(err) || PDF_IMPORT_FAILED;
			return false;
		} finally {
			this.importing = false;
		}
	}
}
