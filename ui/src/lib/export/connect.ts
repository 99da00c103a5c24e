// Plugs the export settings and presets into the services that call them: the root layout's
// start (loading both files), the document migration (old per-project export data) and the
// project store (per-project choices reset at each opening).
import { setMigrationServices } from '../document/migrate';
import { setShellPorts } from '../shell/ports';
import { setStorePorts } from '../state/ports';
import { bootstrapFromLegacyProject, loadExportSettings, resetProjectScopedExportOptions } from './exportSettings';
import { loadExportPresets } from './presets';

export function connectExportSettings(): void {
	setShellPorts({ startup: { loadExportSettings, loadExportPresets } });
	setMigrationServices({ bootstrapFromLegacyProject });
	setStorePorts({ exportChoices: { resetProjectChoices: resetProjectScopedExportOptions } });
}
