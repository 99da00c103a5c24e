// What the export dialogs and the "Cachets" section ask of the editor: the document writers'
// entry and the export result notice. The composition root fills them.
import type { ProjectDocument } from '../../document/types';
import type { WriterResult } from '../writers/common';

export interface ExportResultNotice {
	kind: 'success' | 'error';
	message: string;
	files: string[];
	directory: string | null;
}

export interface ExportDialogPorts {
	exportCachets(project: ProjectDocument): Promise<WriterResult>;
	/** The folder an export would write into (the folder rule, not checked). */
	outputFolder(project: ProjectDocument): Promise<string>;
	exists(path: string): Promise<boolean>;
	showResult(result: ExportResultNotice): void;
}

function defaults(): ExportDialogPorts {
	return {
		exportCachets: () => Promise.reject(new Error('Export PDF échoué.')),
		outputFolder: () => Promise.reject(new Error('Aucun dossier de sortie.')),
		exists: () => Promise.resolve(false),
		showResult: () => {}
	};
}

export const exportDialogPorts: ExportDialogPorts = defaults();
export function setExportDialogPorts(next: Partial<ExportDialogPorts>): void {
	Object.assign(exportDialogPorts, next);
}
/** Test-only hooks; shipped code never uses them. */
export const testing = {
	reset(): void {
		Object.assign(exportDialogPorts, defaults());
	}
};
