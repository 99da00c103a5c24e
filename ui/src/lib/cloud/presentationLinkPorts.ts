// What the presentation link dialog needs of the rest of the interface: the signed-in state,
// the export side (saved range, the scope of the last export, the capture surface, the range
// picker) and the preparation of the project's media. The app plugs the real ones in.
import type { Component } from 'svelte';
import { writable } from 'svelte/store';
import { showNotice } from '../shell/notices';
import type { ProjectDocument } from '../document/types';
import type { CaptureSurface } from '../export/engine/tiles';
import type { ShareScope } from './shares';

export interface PresentationLinkDialogPorts {
	signedIn(): boolean;
	savedRange(doc: ProjectDocument): { startSec: number; endSec: number };
	/** The scope of the export that made a file just exported. */
	exportedScope(doc: ProjectDocument): ShareScope;
	captureSurface(doc: ProjectDocument): CaptureSurface;
	prepareMedia(doc: ProjectDocument): Promise<{ project: ProjectDocument; cleanup?: () => Promise<void> } | null>;
	rangePicker: Component<any> | null;
}

export const presentationLinkDialogPorts: PresentationLinkDialogPorts = {
	signedIn: () => false,
	savedRange: (doc) => ({ startSec: 0, endSec: Math.max(doc.timeline?.totalDuration ?? 0, doc.video?.source?.duration ?? 0) }),
	exportedScope: () => ({ kind: 'whole' }),
	captureSurface: () => {
		throw new Error('Surface de capture indisponible.');
	},
	prepareMedia: async (project) => ({ project }),
	rangePicker: null
};

export function setPresentationLinkDialogPorts(next: Partial<PresentationLinkDialogPorts>): void {
	Object.assign(presentationLinkDialogPorts, next);
}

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
