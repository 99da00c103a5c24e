// Plugs the dub export into the shell: its entry in the job tray and its toast and overlay in
// the root layout's slots. The dubbing workspace mounts the dialog itself.
import { registerJobSource } from '../shell/jobSources';
import { registerLazySlot } from '../shell/lazySlots';
import { dubExportEntry } from '../dubbing/export/runner';

let connected = false;

export function connectDubExportWiring(): void {
	if (connected) return;
	connected = true;
	registerJobSource('dub-export', dubExportEntry);
	registerLazySlot('dub-export-toast', () => import('../dubbing/export/DubExportToast.svelte'));
	registerLazySlot('dub-export-overlay', () => import('../dubbing/export/DubExportOverlay.svelte'));
}
