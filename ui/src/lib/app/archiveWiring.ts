// The archive client and the project duplication into the store's opened-files flow, which
// runs on any page of the main window (a file opened while the editor shows lands there too).
import type { ProjectDocument } from '../document/types';
import { beginArchiveOp, finishArchiveOp, importProjectArchive, importRegistered, updateArchiveProgress } from '../archive/archiveClient';
import { heldProjectIds } from '../archive/assetGuard';
import { duplicateProject } from '../archive/duplicate';
import { duplicateDeps } from '../archive/duplicateDeps';
import { cachedProjects } from '../shell/session';
import { setStorePorts } from '../state/ports';

let archiveConnected = false;

/** The archive client and the duplication, for the shell's opened-files flow (once). */
export function connectArchiveClient(): void {
	if (archiveConnected) return;
	archiveConnected = true;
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
