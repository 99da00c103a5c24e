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
	/** Whether a file can be made in the folder. */
	acceptsWrites(folder: string): Promise<boolean>;
	showResult(result: ExportResultNotice): void;
	/** The adaptation version the workspace shows, null for the VO. */
	shownBandVersion(): string | null;
	/** A language tag's name as the interface writes it. */
	languageName(tag: string): string;
	/** Opens the editor's appearance panel (its preview mode). */
	openAppearance(): void;
	/** Opens the editor's audio tab. */
	openAudioTab(): void;
}

function defaults(): ExportDialogPorts {
	return {
		exportCachets: () => Promise.reject(new Error('Export PDF échoué.')),
		outputFolder: () => Promise.reject(new Error('Aucun dossier de sortie.')),
		exists: () => Promise.resolve(false),
		acceptsWrites: () => Promise.resolve(true),
		showResult: () => {},
		shownBandVersion: () => null,
		languageName: (tag) => tag,
		openAppearance: () => {},
		openAudioTab: () => {}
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
