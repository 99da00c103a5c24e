// Keyboard shortcuts: the action table with its French labels, categories and default keys per
// platform family, the key label of a press, the handler registry, the window-wide dispatch
// rules and the conflicts the shortcut editor reports.
import { get, writable, type Readable } from 'svelte/store';
import { appPreferences, currentOs } from './preferences';
import { recordEvent } from './analyticsSink';

export type PlatformFamily = 'macos' | 'other';

export interface ShortcutAction {
	id: string;
	label: string;
	category: string;
	key: string;
	/** The macOS key when it is not the default with ⌘ and ⌥. */
	macKey?: string;
}

const a = (id: string, label: string, category: string, key: string, macKey?: string): ShortcutAction => ({ id, label, category, key, macKey });

export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
	a('new', 'Nouveau projet', 'Fichier', 'Ctrl+N'),
	a('open', 'Ouvrir', 'Fichier', 'Ctrl+O'),
	a('save', 'Enregistrer', 'Fichier', 'Ctrl+S'),
	a('saveAs', 'Enregistrer sous', 'Fichier', 'Ctrl+⇧+S'),
	a('importVideo', 'Importer vidéo', 'Fichier', 'Ctrl+⇧+I'),
	a('export', 'Exporter', 'Fichier', 'Ctrl+⇧+E'),
	a('undo', 'Annuler', 'Édition', 'Ctrl+Z'),
	a('redo', 'Rétablir', 'Édition', 'Ctrl+Y'),
	a('cut', 'Couper', 'Édition', 'Ctrl+X'),
	a('copy', 'Copier', 'Édition', 'Ctrl+C'),
	a('paste', 'Coller', 'Édition', 'Ctrl+V'),
	a('delete', 'Supprimer', 'Édition', 'Suppr'),
	a('selectAll', 'Tout sélectionner', 'Édition', 'Ctrl+A'),
	a('find', 'Rechercher', 'Édition', 'Ctrl+F'),
	a('replace', 'Remplacer', 'Édition', 'Ctrl+H'),
	a('editSelected', 'Éditer la réplique sélectionnée', 'Édition', '⇧+Entrée'),
	a('splitTool', 'Outil découpe', 'Édition', 'S'),
	a('splitAtCaret', 'Découper au curseur', 'Édition', 'Ctrl+Entrée'),
	a('sliceAtPlayhead', 'Découpe de réplique', 'Édition', 'Alt+S'),
	a('mergePhrases', 'Fusion de répliques', 'Édition', 'Alt+M'),
	a('roles', 'Rôles', 'Édition', 'Ctrl+R'),
	a('togglePlay', 'Lecture / Pause', 'Lecture', 'Espace'),
	a('stop', 'Stop', 'Lecture', 'Échap'),
	a('playCue', 'Jouer la réplique (avec pre/post-roll)', 'Lecture', '⇧+Espace'),
	a('speedDown', 'Vitesse précédente', 'Lecture', 'Alt+J'),
	a('speedUp', 'Vitesse suivante', 'Lecture', 'Alt+L'),
	a('speedReset', 'Vitesse normale (×1)', 'Lecture', 'Alt+K'),
	a('goToStart', 'Aller au début', 'Navigation', 'Home'),
	a('goToEnd', 'Aller à la fin', 'Navigation', 'End'),
	a('goToTimecode', 'Aller au timecode', 'Navigation', 'Ctrl+G'),
	a('newLine', 'Nouvelle ligne', 'Navigation', 'Entrée'),
	a('duplicateLine', 'Dupliquer la ligne', 'Navigation', 'Ctrl+D'),
	a('nextPhrase', 'Réplique suivante', 'Navigation', '→'),
	a('prevPhrase', 'Réplique précédente', 'Navigation', '←'),
	a('nextBookmark', 'Bookmark suivant', 'Navigation', 'Ctrl+→'),
	a('prevBookmark', 'Bookmark précédent', 'Navigation', 'Ctrl+←'),
	a('nextLoop', 'Boucle suivante', 'Navigation', 'Ctrl+Alt+→'),
	a('prevLoop', 'Boucle précédente', 'Navigation', 'Ctrl+Alt+←'),
	a('cycleActiveTrack', 'Piste active suivante', 'Navigation', 'Tab'),
	a('addBookmark', 'Ajouter un signet', 'Navigation', 'M'),
	a('nudgeForward', 'Avancer (1s)', 'Navigation', '↓'),
	a('nudgeBackward', 'Reculer (1s)', 'Navigation', '↑'),
	a('nudgeForwardFrame', 'Avancer (1 frame)', 'Navigation', '⇧+↓'),
	a('nudgeBackwardFrame', 'Reculer (1 frame)', 'Navigation', '⇧+↑'),
	a('zoomIn', 'Zoom avant', 'Affichage', 'Ctrl++'),
	a('zoomOut', 'Zoom arrière', 'Affichage', 'Ctrl+-'),
	a('zoomFit', 'Zoom adapté', 'Affichage', 'Ctrl+0'),
	a('togglePreviewFullscreen', 'Plein écran aperçu', 'Affichage', 'F'),
	a('enterEditMode', 'Mode Édition', 'Affichage', 'Ctrl+E'),
	a('enterPreviewMode', 'Mode Aperçu', 'Affichage', 'Ctrl+P'),
	a('panelDialogues', 'Onglet Dialogues', 'Affichage', 'Ctrl+1'),
	a('panelRoles', 'Onglet Rôles', 'Affichage', 'Ctrl+2'),
	a('panelReperes', 'Onglet Repères', 'Affichage', 'Ctrl+3'),
	a('panelAudio', 'Onglet Audio', 'Affichage', 'Ctrl+4'),
	a('movePrev', 'Déplacer la réplique (−1 frame)', 'Édition', 'Alt+←'),
	a('moveNext', 'Déplacer la réplique (+1 frame)', 'Édition', 'Alt+→'),
	a('movePrevLarge', 'Déplacer la réplique (−10 frames)', 'Édition', '⇧+Alt+←'),
	a('moveNextLarge', 'Déplacer la réplique (+10 frames)', 'Édition', '⇧+Alt+→'),
	a('resizeStartPrev', 'Borne début (−1 frame)', 'Édition', 'Alt+I'),
	a('resizeStartNext', 'Borne début (+1 frame)', 'Édition', 'Alt+O'),
	a('resizeEndPrev', 'Borne fin (−1 frame)', 'Édition', 'Alt+U'),
	a('resizeEndNext', 'Borne fin (+1 frame)', 'Édition', 'Alt+P'),
	a('selectPrevSplit', 'Découpe précédente', 'Édition', '['),
	a('selectNextSplit', 'Découpe suivante', 'Édition', ']'),
	a('cyclePhraseRoleNext', 'Rôle suivant (réplique)', 'Édition', 'Alt+R'),
	a('cyclePhraseRolePrev', 'Rôle précédent (réplique)', 'Édition', 'Alt+⇧+R'),
	a('openRolePicker', 'Choisir un rôle (réplique)', 'Édition', 'R'),
	a('movePhraseTrackUp', 'Réplique : piste au-dessus', 'Édition', 'Alt+↑'),
	a('movePhraseTrackDown', 'Réplique : piste en dessous', 'Édition', 'Alt+↓'),
	a('assignTrack1', 'Réplique → piste 1', 'Édition', 'Alt+&'),
	a('assignTrack2', 'Réplique → piste 2', 'Édition', 'Alt+é'),
	a('assignTrack3', 'Réplique → piste 3', 'Édition', 'Alt+"'),
	a('assignTrack4', 'Réplique → piste 4', 'Édition', "Alt+'"),
	a('assignTrack5', 'Réplique → piste 5', 'Édition', 'Alt+('),
	a('assignTrack6', 'Réplique → piste 6', 'Édition', 'Alt+-', '⌥+§'),
	a('assignTrack7', 'Réplique → piste 7', 'Édition', 'Alt+è'),
	a('assignTrack8', 'Réplique → piste 8', 'Édition', 'Alt+_', '⌥+!'),
	a('assignRole1', 'Réplique → rôle 1', 'Édition', '&'),
	a('assignRole2', 'Réplique → rôle 2', 'Édition', 'é'),
	a('assignRole3', 'Réplique → rôle 3', 'Édition', '"'),
	a('assignRole4', 'Réplique → rôle 4', 'Édition', "'"),
	a('assignRole5', 'Réplique → rôle 5', 'Édition', '('),
	a('assignRole6', 'Réplique → rôle 6', 'Édition', '-', '§'),
	a('assignRole7', 'Réplique → rôle 7', 'Édition', 'è'),
	a('assignRole8', 'Réplique → rôle 8', 'Édition', '_', '!'),
	a('assignRole9', 'Réplique → rôle 9', 'Édition', 'ç'),
	a('assignRole10', 'Réplique → rôle 10', 'Édition', 'à'),
	a('openSignPicker', 'Ouvrir le sélecteur de signe', 'Édition', ';'),
	a('formatBold', 'Gras (réplique)', 'Édition', 'Ctrl+B'),
	a('formatItalic', 'Italique (réplique)', 'Édition', 'Ctrl+I'),
	a('formatUnderline', 'Souligné (réplique)', 'Édition', 'Ctrl+U'),
	a('addLoop', 'Ajouter une boucle au playhead', 'Édition', 'L'),
	a('clearLoop', 'Désactiver la boucle active', 'Édition', '⇧+L'),
	a('adaptation.validateNext', 'Valider et passer à la suivante', 'Adaptation', 'Ctrl+⇧+Entrée'),
	a('adaptation.nextPending', 'Prochaine réplique à adapter ou à revoir', 'Adaptation', 'Alt+N'),
	a('adaptation.prevPending', 'Précédente réplique à adapter ou à revoir', 'Adaptation', 'Alt+B'),
	a('adaptation.copySource', 'Copier le texte VO de la sélection', 'Adaptation', 'Ctrl+⇧+C'),
	a('adaptation.toggleOverview', 'Basculer la vue d’ensemble', 'Adaptation', 'Alt+V'),
	a('collab.follow', 'Suivre / arrêter de suivre', 'Collaboration', '⇧+Alt+F'),
	a('collab.session.toggle', 'Démarrer / terminer la session', 'Collaboration', '⇧+Alt+S'),
	a('collab.call', 'Appeler tout le monde', 'Collaboration', '⇧+Alt+A')
];

const BY_ID = new Map(SHORTCUT_ACTIONS.map((x) => [x.id, x]));

export const ADAPTATION_MODE_ACTIONS: ReadonlySet<string> = new Set([
	'togglePlay', 'stop', 'playCue', 'speedDown', 'speedUp', 'speedReset', 'goToStart', 'goToEnd', 'goToTimecode',
	'nextPhrase', 'prevPhrase', 'nudgeForward', 'nudgeBackward', 'nudgeForwardFrame', 'nudgeBackwardFrame',
	'zoomIn', 'zoomOut', 'zoomFit', 'undo', 'redo', 'cut', 'copy', 'paste', 'delete', 'selectAll', 'find',
	'editSelected', 'newLine', 'sliceAtPlayhead', 'mergePhrases', 'formatBold', 'formatItalic', 'formatUnderline',
	...SHORTCUT_ACTIONS.filter((x) => x.category === 'Adaptation').map((x) => x.id)
]);
export const EDIT_MODE_ACTIONS: ReadonlySet<string> = new Set(SHORTCUT_ACTIONS.filter((x) => x.category !== 'Adaptation').map((x) => x.id));
const PREVIEW_ALLOWED_ACTIONS: ReadonlySet<string> = new Set([
	'new', 'open', 'save', 'saveAs', 'importVideo', 'export', 'enterEditMode', 'enterPreviewMode'
]);

function macDefault(action: ShortcutAction): string {
	return action.macKey ?? action.key.split('+').map((p) => (p === 'Ctrl' ? '⌘' : p === 'Alt' ? '⌥' : p)).join('+');
}

export function defaultShortcut(id: string, family: PlatformFamily): string {
	const action = BY_ID.get(id);
	if (!action) return '';
	return family === 'macos' ? macDefault(action) : action.key;
}

export function effectiveShortcut(id: string, prefs: { keyboardShortcuts?: Record<string, string> }, family: PlatformFamily): string {
	const override = prefs.keyboardShortcuts?.[id];
	if (typeof override === 'string' && override !== '') return override;
	return defaultShortcut(id, family);
}

// --- key labels --------------------------------------------------------------------------

const MODIFIER_ORDER: Record<PlatformFamily, readonly string[]> = { macos: ['⌘', '⇧', '⌥', '⌃'], other: ['Ctrl', '⇧', 'Alt'] };

/**
 * A key label with its modifiers in the order the label of a press writes them, so a key written
 * "Alt+⇧+R" in the table (or by hand) matches the press labelled "⇧+Alt+R".
 */
export function canonicalShortcut(label: string, family: PlatformFamily): string {
	const order = MODIFIER_ORDER[family];
	const parts = label.split('+');
	let i = 0;
	while (i < parts.length - 1 && order.includes(parts[i])) i++;
	const key = parts.slice(i).join('+');
	if (!key) return label;
	const mods = parts.slice(0, i).sort((x, y) => order.indexOf(x) - order.indexOf(y));
	return [...mods, key].join('+');
}

export interface KeyPress {
	key: string;
	code?: string;
	ctrlKey?: boolean;
	shiftKey?: boolean;
	altKey?: boolean;
	metaKey?: boolean;
}

const MAC_ALT_DIGITS = ['à', '&', 'é', '"', "'", '(', '§', 'è', '!', 'ç'];
const NAMES: Record<string, string> = {
	' ': 'Espace',
	Enter: 'Entrée',
	Escape: 'Échap',
	Delete: 'Suppr',
	Backspace: 'Suppr',
	ArrowUp: '↑',
	ArrowDown: '↓',
	ArrowLeft: '←',
	ArrowRight: '→'
};
const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Shift', 'Alt', 'CapsLock', 'NumLock', 'ScrollLock']);

export function shortcutLabel(e: KeyPress, family: PlatformFamily): string {
	const mods: string[] = [];
	if (family === 'macos') {
		if (e.metaKey) mods.push('⌘');
		if (e.shiftKey) mods.push('⇧');
		if (e.altKey) mods.push('⌥');
		if (e.ctrlKey) mods.push('⌃');
	} else {
		if (e.ctrlKey) mods.push('Ctrl');
		if (e.shiftKey) mods.push('⇧');
		if (e.altKey) mods.push('Alt');
	}
	const code = e.code ?? '';
	let name: string;
	if (family === 'macos' && e.altKey && /^Digit[0-9]$/.test(code)) name = MAC_ALT_DIGITS[Number(code.slice(5))];
	else if (e.altKey && /^Key[A-Z]$/.test(code)) name = code.slice(3);
	else name = e.key;
	name = NAMES[name] ?? (/^[a-zA-Z]$/.test(name) ? name.toUpperCase() : name);
	if (!name || MODIFIER_KEYS.has(e.key)) return '';
	return [...mods, name].join('+');
}

// --- registry and dispatch ---------------------------------------------------------------------

export interface ShortcutHandler {
	action: string;
	onTrigger: () => void;
	enabled?: () => boolean;
	allowInText?: (focused: Element) => boolean;
	repeat?: boolean;
}

const registry = writable<ShortcutHandler[]>([]);
export const capturingShortcut = writable(false);
export const shortcutsSuspended = writable(false);

export function registerShortcuts(handlers: ShortcutHandler[]): () => void {
	const mine = [...handlers];
	registry.update((list) => [...list, ...mine]);
	return () => registry.update((list) => list.filter((h) => !mine.includes(h)));
}

/** Hooks of the editor the dispatch consults; the editor installs them. */
export interface DispatchContext {
	isPreviewMode(): boolean;
	/** The band's time shift, which takes Escape and the two arrows while it runs. */
	timeShift: { active(): boolean; cancel(): void; step(frames: -1 | 1): void };
}
let context: DispatchContext = {
	isPreviewMode: () => false,
	timeShift: { active: () => false, cancel: () => {}, step: () => {} }
};
export function setShortcutDispatchContext(next: Partial<DispatchContext>): void {
	context = { ...context, ...next };
}

const BLOCKING_ROLES = ['dialog', 'alertdialog', 'menu', 'listbox', 'combobox', 'radiogroup', 'checkbox', 'slider', 'separator', 'tablist'];
const BLOCKING_SELECTOR = [
	'.native-audio-dialog',
	'.native-audio-menu',
	'summary',
	...BLOCKING_ROLES.map((r) => `[role="${r}"]`)
].join(',');
const TEXT_SELECTOR = 'input, textarea, select, [contenteditable="true"], [role="textbox"]';

const OPEN_LAYER_SELECTOR = '[role="menu"], [role="dialog"], [role="alertdialog"]';

function isBlockedTarget(el: Element): boolean {
	if (el.closest(BLOCKING_SELECTOR)) return true;
	return el.closest('[aria-haspopup]') !== null && el.closest('[data-timeline-cue]') === null;
}

export function handleShortcutKeydown(e: KeyboardEvent): void {
	if (e.isComposing || e.defaultPrevented || get(capturingShortcut) || get(shortcutsSuspended)) return;
	const target = e.target;
	if (!(target instanceof Element) || isBlockedTarget(target)) return;
	// A menu or a dialog open in the page closes on Escape, wherever the focus is.
	if (e.key === 'Escape' && target.ownerDocument.querySelector(OPEN_LAYER_SELECTOR)) return;
	const inText = target.closest(TEXT_SELECTOR) !== null;
	if (context.timeShift.active()) {
		if (inText) return;
		const stop = () => {
			e.preventDefault();
			e.stopPropagation();
		};
		if (e.key === 'Escape') {
			stop();
			context.timeShift.cancel();
		} else if (e.key === 'ArrowLeft') {
			stop();
			context.timeShift.step(-1);
		} else if (e.key === 'ArrowRight') {
			stop();
			context.timeShift.step(1);
		}
		return;
	}
	const family = get(currentOs);
	const label = shortcutLabel(e, family);
	if (!label) return;
	const prefs = get(appPreferences);
	for (const h of get(registry)) {
		if (canonicalShortcut(effectiveShortcut(h.action, prefs, family), family) !== label) continue;
		if (h.enabled && !h.enabled()) continue;
		if (inText && !(h.allowInText && h.allowInText(target))) continue;
		if (context.isPreviewMode() && !PREVIEW_ALLOWED_ACTIONS.has(h.action)) return;
		e.preventDefault();
		e.stopPropagation();
		if (e.repeat && h.repeat === false) return;
		const focused = document.activeElement;
		if (focused instanceof HTMLElement) focused.blur();
		recordEvent('shortcut.triggered', { action: h.action });
		h.onTrigger();
		return;
	}
}

/** Listens before any element sees the press; answers the function that stops listening. */
export function installShortcutListener(target: Window = window): () => void {
	target.addEventListener('keydown', handleShortcutKeydown, { capture: true });
	return () => target.removeEventListener('keydown', handleShortcutKeydown, { capture: true });
}

/** For each action, the other actions with the same effective key under the draft overrides. */
export function shortcutConflicts(draft: Record<string, string>, family: PlatformFamily, ids: Iterable<string> = BY_ID.keys()): Map<string, string[]> {
	const list = [...ids];
	const keys = new Map(list.map((id) => [id, canonicalShortcut(effectiveShortcut(id, { keyboardShortcuts: draft }, family), family)]));
	const out = new Map<string, string[]>();
	for (const id of list) {
		const key = keys.get(id);
		if (!key) continue;
		const others = list.filter((o) => o !== id && keys.get(o) === key);
		if (others.length > 0) out.set(id, others);
	}
	return out;
}

/**
 * The shortcut editor's capture of the next press: answers the new label, null when the
 * capture ends without change (Escape), or undefined when it goes on (an empty label).
 */
export function captureShortcutPress(e: KeyboardEvent, family: PlatformFamily): string | null | undefined {
	e.preventDefault();
	e.stopPropagation();
	if (e.key === 'Escape') return null;
	const label = shortcutLabel(e, family);
	return label === '' ? undefined : label;
}

/** Draft overrides without the entries of the actions of a mode ("Réinitialiser ce mode"). */
export function resetModeOverrides(draft: Record<string, string>, mode: 'edit' | 'adaptation'): Record<string, string> {
	const ids = mode === 'edit' ? EDIT_MODE_ACTIONS : ADAPTATION_MODE_ACTIONS;
	return Object.fromEntries(Object.entries(draft).filter(([id]) => !ids.has(id)));
}
