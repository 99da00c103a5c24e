// The video import dialog's extract section: the importers' section on the export module's range
// picker, loaded with the first dialog shown.
import { registerVideoImportSection } from '../imports/videoImportSections';

export function connectVideoImportSections(): void {
	registerVideoImportSection('clip-extract', () => import('../imports/ClipExtractSection.svelte'));
}
