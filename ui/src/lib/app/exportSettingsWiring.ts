// Plugs the export settings and presets into the services that call them: the root layout's
// start (loading both files), the document migration (old per-project export data), the
// project store (per-project choices reset at each opening) and the default preset, applied to
// each opened project that has none.
import { setMigrationServices } from '../document/migrate';
import { setShellPorts } from '../shell/ports';
import { currentProject } from '../state/project';
import { setStorePorts } from '../state/ports';
import { bootstrapFromLegacyProject, loadExportSettings, resetProjectScopedExportOptions } from '../export/exportSettings';
import { applyDefaultPresetOnOpen, loadExportPresets } from '../export/presets';

let stopFollowing: (() => void) | null = null;

/** Applies the default preset, without marking the project modified, whenever another project opens. */
export function followProjectOpenings(): () => void {
	stopFollowing?.();
	let openId: string | null = null;
	const off = currentProject.subscribe((doc) => {
		const id = doc?.metadata?.id ?? null;
		if (id === openId) return;
		openId = id;
		if (id !== null) queueMicrotask(() => applyDefaultPresetOnOpen());
	});
	stopFollowing = () => {
		off();
		stopFollowing = null;
	};
	return stopFollowing;
}

export function connectExportSettings(): void {
	setShellPorts({ startup: { loadExportSettings, loadExportPresets } });
	setMigrationServices({ bootstrapFromLegacyProject });
	setStorePorts({ exportChoices: { resetProjectChoices: resetProjectScopedExportOptions } });
	followProjectOpenings();
}
