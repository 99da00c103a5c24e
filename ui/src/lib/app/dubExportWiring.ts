// Plugs the dub export into the shell: its entry in the job tray and its toast and overlay in
// the root layout's slots, and the dialog in the dubbing workspace's place.
import { registerJobSource } from '../shell/jobSources';
import { registerLazySlot } from '../shell/lazySlots';
import { dubExportEntry } from '../dubbing/export/runner';
import { registerDubExportDialog } from '../dubbing/workspace/places';

let connected = false;

export function connectDubExportWiring(): void {
	if (connected) return;
	connected = true;
	registerJobSource('dub-export', dubExportEntry);
	registerLazySlot('dub-export-toast', () => import('../dubbing/export/DubExportToast.svelte'));
	registerLazySlot('dub-export-overlay', () => import('../dubbing/export/DubExportOverlay.svelte'));
	registerDubExportDialog(() => import('../dubbing/export/DubExportDialog.svelte'));
}
