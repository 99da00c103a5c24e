// Plugs the archive client and the duplication into the ports the shell's opened-files flow
// calls. Imported for its effect by the home route, which the main window shows first.
import { setStorePorts } from '../state/ports';
import { cachedProjects } from '../shell/session';
import { beginArchiveOp, finishArchiveOp, importProjectArchive, importRegistered, updateArchiveProgress } from './archiveClient';
import { duplicateProject } from './duplicate';
import { duplicateDeps } from './duplicateDeps';
import { heldProjectIds } from './assetGuard';
import type { ProjectDocument } from '../document/types';


let connected = false;

export function connectArchiveClient(): void {
	if (connected) return;
	connected = true;
	setStorePorts({
		homeImports: {
			importProjectArchive: async (args) => ({ ...(await importProjectArchive(args)) }),
			beginArchiveOp: (op, name) => beginArchiveOp(op, name),
			archiveProgress: (p) => updateArchiveProgress(p),
			finishArchiveOp: (ok, message) => finishArchiveOp(ok, message),
			duplicateProject: (args) => duplicateProject({ ...args, sourceData: args.sourceData as ProjectDocument }, duplicateDeps)
		}
	});
	// An imported id is safe from the clean-ups once a row holds it.
	cachedProjects.subscribe((rows) => {
		const held = heldProjectIds();
		if (held.length === 0) return;
		for (const row of rows) if (held.includes(row.id)) importRegistered(row.id);
	});
}

connectArchiveClient();
