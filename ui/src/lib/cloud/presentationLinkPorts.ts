// What the presentation link dialog reads of the rest of the interface: the signed-in state,
// the export side (saved range, the scope of the last export, the capture surface, the range
// picker) and the preparation of the project's media, all from the floors below; one object so
// that the dialog's tests can hand it others.
import type { Component } from 'svelte';
import { get, writable } from 'svelte/store';
import { showNotice } from '../shell/notices';
import { currentUser } from '../shell/session';
import type { ProjectDocument } from '../document/types';
import RangePicker from '../export/dialog/RangePicker.svelte';
import { getVideoCaptureSurface } from '../export/engine/captureSurface';
import type { CaptureSurface } from '../export/engine/tiles';
import { globalExportSettings, resolveProjectRange } from '../export/exportSettings';
import { prepareExportMedia } from './exportMediaPrep';
import { scopeFromExport, type ShareScope } from './shares';
import { exportableLength } from '../document/bandSpan';

export interface PresentationLinkDialogPorts {
	signedIn(): boolean;
	savedRange(doc: ProjectDocument): { startSec: number; endSec: number };
	/** The scope of the export that made a file just exported. */
	exportedScope(doc: ProjectDocument): ShareScope;
	captureSurface(doc: ProjectDocument): CaptureSurface;
	prepareMedia(doc: ProjectDocument): Promise<{ project: ProjectDocument; cleanup?: () => Promise<void> } | null>;
	rangePicker: Component<any> | null;
}

const savedRange = (doc: ProjectDocument) => resolveProjectRange(doc.metadata.id, exportableLength(doc), doc.video?.source?.fps || 25);

export const presentationLinkDialogPorts: PresentationLinkDialogPorts = {
	signedIn: () => !!get(currentUser),
	savedRange,
	exportedScope: (doc) => {
		const o = get(globalExportSettings).lastUsed.options as unknown as Record<string, unknown>;
		const range = savedRange(doc);
		return scopeFromExport({ exportMode: o.exportMode as string, selectedLoopIds: o.selectedLoopIds as string[], inPoint: range.startSec, outPoint: range.endSec }, doc);
	},
	captureSurface: (doc) => getVideoCaptureSurface(doc),
	prepareMedia: (doc) => prepareExportMedia(doc, { onError: (m) => void showNotice(m, 'error', 6000) }),
	rangePicker: RangePicker
};

/** A dialog asked for from outside a page (an export's result): the project and its exported file. */
export const presentationLinkRequest = writable<{ project: ProjectDocument | null; filePath: string | null } | null>(null);

export function openPresentationLinkDialog(project: ProjectDocument | null, filePath: string | null): void {
	presentationLinkRequest.set({ project, filePath });
}

/** Copies a link's address, saying whether it worked. */
export async function copyLink(url: string): Promise<void> {
	try {
		await navigator.clipboard.writeText(url);
		showNotice('Lien copié.');
	} catch {
		showNotice('Copie impossible : copiez le lien manuellement.', 'warn');
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<PresentationLinkDialogPorts>): void {
		Object.assign(presentationLinkDialogPorts, next);
	}
};
