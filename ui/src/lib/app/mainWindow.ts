// The main window's wiring, run once when the main window starts (never in the splash): the
// editor's project life into the shell, and the importers into the editor page's dialog places and
// the menubar's "Ouvrir…" of a DETX file.
import { connectEditorServices } from '../editor/connect';
import { setMenuDeps } from '../editor/menubar/operations';
import { registerEditorSlot } from '../editor/slots';
import { requestDetxImport } from '../imports/editorWiring';

/** The importers' dialogs in the editor page's places; a DETX file opened from the menu goes to its import. */
export function connectEditorImports(): void {
	registerEditorSlot('subtitle-import-dialog', () => import('../imports/editor/EditorSubtitleImport.svelte'));
	registerEditorSlot('pdf-import-dialog', () => import('../imports/editor/EditorPdfImport.svelte'));
	registerEditorSlot('detx-import-dialog', () => import('../imports/editor/EditorDetxImport.svelte'));
	registerEditorSlot('replace-video-dialog', () => import('../imports/editor/EditorVideoChoice.svelte'));
	registerEditorSlot('file-drop-overlay', () => import('../imports/editor/EditorVideoDrop.svelte'));
	setMenuDeps({ importDetx: (path) => requestDetxImport(path) });
}

let connected = false;

export function connectMainWindow(): void {
	if (connected) return;
	connected = true;
	connectEditorServices();
	connectEditorImports();
}
