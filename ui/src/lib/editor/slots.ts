// The places of the editor page where components of other modules mount (the edit layout with
// the band, the shared video host, the preview and export views, the dialogs…). A slot without a
// loader renders nothing and the page hides what would open it.
//
// The folder: project life `projectLoading.ts`, `saves.ts`, `library.ts`; the page `page/`
// (controller `editorController.ts`, close protocol, workspace switch) and `components/`; keyboard
// actions `keyboard/`; the menubar `menubar/`; switch guards `projectSwitchGuards.ts`; listeners
// after a save `savedListeners.ts`; these slots and `ports.ts`.
import type { LazyLoader } from '../shell/lazySlots';

const EDITOR_SLOT_NAMES = [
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
	'presentation-link-dialog',
	'take-recovery-dialog',
	'cloud-media-banner'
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

// --- the command bar's places ------------------------------------------------------------------

/**
 * The command bar's two places that several modules fill, each item at its fixed position:
 * `cb-collab` (the presence bar, the cloud sync indicator), then, in the bar's right group before
 * the workspace switch, `cb-right` (the notification inbox, the language picker).
 */
const COMMAND_BAR_PLACES = {
	'cb-collab': ['presence-bar', 'sync-indicator'],
	'cb-right': ['inbox', 'language-picker']
} as const;

export type CommandBarPlace = keyof typeof COMMAND_BAR_PLACES;
export type CommandBarItem<P extends CommandBarPlace = CommandBarPlace> = (typeof COMMAND_BAR_PLACES)[P][number];

const barItems = new Map<CommandBarItem, LazyLoader>();

/** Lets a module fill its item of a command bar place (before the page mounts). */
export function registerCommandBarItem<P extends CommandBarPlace>(_place: P, item: CommandBarItem<P>, load: LazyLoader): void {
	barItems.set(item, load);
}

/** The filled items of a place in their order, optionally only some of them. */
export function commandBarItems(place: CommandBarPlace, only?: readonly CommandBarItem[]): { item: CommandBarItem; load: LazyLoader }[] {
	const names: readonly CommandBarItem[] = COMMAND_BAR_PLACES[place];
	return names.flatMap((item) => {
		const load = barItems.get(item);
		return load && (!only || only.includes(item)) ? [{ item, load }] : [];
	});
}

/** Tests: the command bar without any item. */
export function clearCommandBarItems(): void {
	barItems.clear();
}
