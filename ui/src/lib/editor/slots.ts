// The places of the editor page where components of other modules mount (the edit layout with
// the band, the shared video host, the preview and export views, the dialogs…). A slot without a
// loader renders nothing and the page hides what would open it.
import type { LazyLoader } from '../shell/lazySlots';

export const EDITOR_SLOT_NAMES = [
	'band-shift-hud',
	'dubbing-workspace',
	'edit-layout',
	'video-host',
	'preview-workspace',
	'export-view',
	'export-dialog',
	'export-history-dialog',
	'export-media-resolver-host',
	'adaptation-layout',
	'read-only-banner',
	'proxy-suggestion-toast',
	'preferences-dialog',
	'project-settings-dialog',
	'search-replace-dialog',
	'track-distribution-dialog',
	'role-picker',
	'about-dialog',
	'save-conflict-dialog',
	'pdf-import-dialog',
	'subtitle-import-dialog',
	'detx-import-dialog',
	'file-drop-overlay',
	'replace-video-dialog',
	'proxy-dialog',
	'media-dialogs',
	'presentation-link-dialog'
] as const;

export type EditorSlotName = (typeof EDITOR_SLOT_NAMES)[number];

const loaders: Partial<Record<EditorSlotName, LazyLoader>> = {};

/** Lets a module fill its place on the editor page (before the page mounts). */
export function registerEditorSlot(name: EditorSlotName, load: LazyLoader): void {
	loaders[name] = load;
}

export function editorSlot(name: EditorSlotName): LazyLoader | null {
	return loaders[name] ?? null;
}

export const hasEditorSlot = (name: EditorSlotName): boolean => !!loaders[name];

let slotOpener: ((name: EditorSlotName) => void) | null = null;

/** The mounted page lets modules outside it open one of its slot dialogs. */
export function setEditorSlotOpener(open: ((name: EditorSlotName) => void) | null): void {
	slotOpener = open;
}

/** Opens a filled slot's dialog on the mounted page; false when no page or no such slot. */
export function openEditorSlot(name: EditorSlotName): boolean {
	if (!slotOpener || !hasEditorSlot(name)) return false;
	slotOpener(name);
	return true;
}
