// The place the dub export dialog fills in the workspace (its "Exporter" button stays disabled
// while none is registered).
import type { LazyLoader } from '../../shell/lazySlots';

let exportDialog: LazyLoader | null = null;

/** The dialog is mounted with {open, onClose}. */
export function registerDubExportDialog(load: LazyLoader | null): void {
	exportDialog = load;
}

export const dubExportDialog = (): LazyLoader | null => exportDialog;
