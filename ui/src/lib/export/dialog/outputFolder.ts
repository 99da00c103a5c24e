// The export folder as the dialogs show and change it: the folder an export will really write
// into (the engine's rule, Documents named rather than resolved) and the folder picker.
import type { ProjectDocument } from '../../document/types';
import { pickFolder } from '../../desktop/dialogs';
import { savedProjectFolder } from '../engine/folders';
import { setLastOutputFolder } from '../exportSettings';

/** The folder the export uses, or null when it falls back to Documents. */
export function shownExportFolder(project: ProjectDocument | null, lastOutputFolder: string | null): string | null {
	return lastOutputFolder || (project ? savedProjectFolder(project) : null);
}

/**
 * Opens the folder picker, starting at `startAt` when it is given (a folder that is gone is not
 * offered); the folder chosen becomes the last output folder. Null when the user cancels.
 */
export async function chooseOutputFolder(startAt: string | null): Promise<string | null> {
	const picked = await pickFolder(startAt ? { defaultPath: startAt } : {}).catch(() => null);
	if (!picked) return null;
	setLastOutputFolder(picked);
	return picked;
}
