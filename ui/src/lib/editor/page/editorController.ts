// The editor page's logic, kept out of the component: saving and leaving, the window close,
// workspace and mode switches, the side panel tabs, timers, the keyboard, the menubar's items and
// the per-project resets. The page creates one controller for its life and calls `start`/`stop`.
import { get, writable, type Writable } from 'svelte/store';
import { getCurrentWindow } from '../../desktop/appWindow';
import { registerCloseGuard } from '../../shell/closeGuards';
import { showNotice } from '../../shell/notices';
import { appPreferences } from '../../state/preferences';
import { capturingShortcut, installShortcutListener, registerShortcuts, effectiveShortcut, shortcutsSuspended } from '../../state/shortcuts';
import { exportResultShown } from '../../export/overlay/exportStores';
import { currentOs } from '../../state/preferences';
import { WORKSPACES, workspaceToRoute, type WorkspaceKey } from '../../state/statuses';
import { ports } from '../../state/ports';
import {
	currentProject,
	editorMode,
	isDirty,
	phrasesAllFullyStyled,
	projectAutoPersist,
	readOnly,
	selectPhrase,
	setPhrasesFormat,
	setSidePanelTab,
	toggleTimelineBookmarksVisibility,
	unloadProject,
	type EditorMode
} from '../../state/projectStore';
import { formatProjectTimecode } from '../../state/project';
import { lifeDeps } from '../lifeDeps';
import { editorPorts } from '../ports';
import { discardProjectChanges, saveProject, saveProjectAs, saveProjectAutomatically, saveProjectInternal } from '../saves';
import { hasEditorSlot, setEditorSlotOpener, type EditorSlotName } from '../slots';
import { registerProjectReset, runProjectResets } from '../../state/projectResets';
import { projectSwitchAllowed } from '../projectSwitchGuards';
import { hasSidePanelTab } from '../../panels/sidePanelTabs';
import { applyInspectorWholeFormat } from '../../panels/inspector/wholeFormat';
import type { ProjectDocument } from '../../document/types';
import { createKeyboardHandlers, dubbingKeyOf } from '../keyboard/handlers';
import { bandSelection, selectedBookmarkId } from '../../band/selection';
import { installLoopPlayback } from '../../band/loopPlayback';
import { sharedVideo } from '../../playback/sharedVideoFace';
import { editorMedia } from '../../playback/editorMedia';
import { bandDrawRate } from '../../timeline/drawRate';
import { endShift, toggleShift } from '../../timeline/shift';
import { CloseProtocol } from './closeProtocol';
import { createPanelStore, type PanelKey } from './panels';
import { ProxySuggestionSampler } from './playbackRules';
import { startCollabPlayback } from './collabPlayback';
import { editorPagePlayback } from './collabPlaybackPage';
import { workspaceToRemember } from './workspaceSwitch';
import { raiseSignPicker } from '../../timeline/signPicker';
import {
	checkForUpdates,
	copyDiagnostics,
	exportProjectArchive,
	importProjectArchiveFromMenu,
	openLogFolder,
	openProjectFileFromMenu,
	openSitePage
} from '../menubar/operations';
import { appDataFilePath, projectFilePath } from '../../state/project';
import { errorText } from '../../text';

/** The notice of a save the user asked for that failed, with its cause. */
function saveFailedNotice(err: unknown): string {
	return `Échec de l’enregistrement : ${errorText(err)}`;
}

function reportSaveFailure(log: string, err: unknown): void {
	console.error(log, err);
	lifeDeps.notice(saveFailedNotice(err), 'error', 6000);
}

export interface EditorDialogs {
	newProject: boolean;
	goToTimecode: boolean;
	missingVideo: string | null;
	/** Named slot dialogs that are open. */
	slots: Record<string, boolean>;
}

export interface RouteInfo {
	id: string;
	view: string;
}

const TICK_AUTOSAVE_MS = 30_000;

export class EditorController {
	readonly panels = createPanelStore();
	readonly dialogs: Writable<EditorDialogs> = writable({ newProject: false, goToTimecode: false, missingVideo: null, slots: {} });
	readonly isFullscreen = writable(false);
	/** What the open role picker does with the chosen role (null: the picker's own rule). */
	readonly rolePickerChoice: Writable<((roleId: string) => void) | null> = writable(null);
	readonly close: CloseProtocol;
	private readonly sampler = new ProxySuggestionSampler();
	private cleanups: (() => void)[] = [];
	private lastRemembered: string | null = null;
	private shownProjectId: string | null = null;
	private shownAt: number | null = null;
	/** The document last written to the project's file during a real-time session. */
	private sessionWritten: unknown = null;
	returnMode: EditorMode = 'edit';

	constructor(private readonly route: () => RouteInfo) {
		this.close = new CloseProtocol({
			isDirty: () => get(isDirty),
			isRealtime: () => editorPorts.collab.isRealtime(),
			autoSaves: () => get(projectAutoPersist) || get(appPreferences).userAutoSaveEnabled === true,
			commitPendingEdit: () => editorPorts.adaptationLayout.commitPendingEdit(),
			switchAllowed: () => projectSwitchAllowed({ to: null }),
			saveProject,
			saveProjectAutomatically,
			discardProjectChanges,
			goHome: () => lifeDeps.goto('/'),
			requestWindowClose: () => getCurrentWindow().close(),
			notice: (m, kind, ms) => void showNotice(m, kind, ms)
		});
	}

	// --- life ---------------------------------------------------------------------------------

	start(): void {
		const c = this.cleanups;
		this.dialogs.set({ newProject: false, goToTimecode: false, missingVideo: null, slots: {} });
		c.push(registerCloseGuard(() => this.close.windowCloseRequested()));
		c.push(registerShortcuts(this.keyboardHandlers()));
		setEditorSlotOpener((name) => {
			if (name === 'role-picker') this.rolePickerChoice.set(null);
			this.openSlotDialog(name);
		});
		c.push(() => setEditorSlotOpener(null));
		if (typeof window !== 'undefined') {
			c.push(installShortcutListener(window));
			const onKey = (e: KeyboardEvent) => this.pageKey(e);
			window.addEventListener('keydown', onKey);
			c.push(() => window.removeEventListener('keydown', onKey));
		}
		const autosave = setInterval(() => void this.periodicSave(), TICK_AUTOSAVE_MS);
		c.push(() => clearInterval(autosave));
		let userTimer: ReturnType<typeof setInterval> | null = null;
		c.push(
			appPreferences.subscribe((p) => {
				if (userTimer) clearInterval(userTimer);
				userTimer = null;
				if (p.userAutoSaveEnabled && p.userAutoSaveIntervalMs > 0) userTimer = setInterval(() => void this.userAutoSave(), p.userAutoSaveIntervalMs);
			})
		);
		c.push(() => userTimer && clearInterval(userTimer));
		const sample = setInterval(() => this.sampleProxySuggestion(), 1000);
		c.push(() => clearInterval(sample));
		void this.trackFullscreen();
		c.push(registerProjectReset(() => this.sampler.resetProject()));
		// The cursor sent to collaborators, a hosted or joined session, following someone.
		c.push(startCollabPlayback(editorPagePlayback()));
		// The active loop plays over and over: the page jumps the picture back at the loop's end;
		// a native engine driving the picture loops by itself (the video host hands it the loop).
		c.push(installLoopPlayback({ isPlaying: () => !sharedVideo.paused() }));
		c.push(currentProject.subscribe((doc) => this.projectShown(doc)));
		// The video owner loads the shown project's video; a choice it made itself is not loaded
		// twice. Document replacements (reopening, discarding, restoring, undo) reach it here.
		c.push(
			currentProject.subscribe((doc) => {
				const id = doc?.metadata.id ?? null;
				// A cloud project's media come through the cloud media resolution of its module.
				if (id && ports.collaboration.isCloudProject(id)) return;
				const path = doc?.video?.source?.path || null;
				void editorMedia.showVideo(id, path).then((outcome) => {
					if (outcome === 'missing') this.dialogs.update((d) => ({ ...d, missingVideo: path }));
				});
			})
		);
		c.push(() => editorMedia.forgetVideo());
	}

	stop(): void {
		endShift(false);
		for (const fn of this.cleanups.splice(0).reverse()) {
			try {
				fn();
			} catch (err) {
				console.error('[editor] clean-up failed:', err);
			}
		}
		if (this.shownAt !== null) lifeDeps.track('project.closed', { sessionDurationMs: lifeDeps.now() - this.shownAt });
		this.shownAt = null;
		unloadProject();
		this.projectShown(null);
		if (typeof document !== 'undefined') {
			for (const prop of ['overflow', 'pointer-events', 'padding-right', 'margin-right']) document.body.style.removeProperty(prop);
		}
	}

	/** Another project (or none) is shown: every module's per-project state goes back to its start. */
	private projectShown(doc: ProjectDocument | null): void {
		const id = doc?.metadata.id ?? null;
		if (id === this.shownProjectId) return;
		this.shownProjectId = id;
		runProjectResets(doc);
		this.shownAt = id ? lifeDeps.now() : null;
	}

	/** Writes the route's workspace into the open project's row once per new pair. */
	rememberWorkspace(): void {
		const doc = get(currentProject);
		const next = workspaceToRemember(this.route(), { id: doc?.metadata.id ?? null, kind: doc?.metadata.kind === 'dubbing-kit' ? 'dubbing-kit' : 'full' }, this.lastRemembered);
		if (!next || !doc) return;
		this.lastRemembered = next.key;
		lifeDeps.rows.updateProject(doc.metadata.id, { workspace: next.workspace }).catch((err) => console.warn('[workspace] mémorisation de l\'espace impossible :', err));
	}

	// --- timers -------------------------------------------------------------------------------

	private editable(): boolean {
		return get(isDirty) && !editorPorts.collab.isRealtime() && !readOnly();
	}

	private async periodicSave(): Promise<void> {
		if (editorPorts.collab.isRealtime()) return this.writeSessionFile();
		if (!this.editable()) return;
		if (get(projectAutoPersist)) {
			await saveProjectAutomatically().catch((err) => {
				console.error('Auto-save failed:', err);
				showNotice('Enregistrement automatique impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».', 'error', 6000);
			});
		} else {
			await saveProjectInternal().catch((err) => console.error('Backup failed:', err));
		}
	}

	/**
	 * In a real-time session the document changes without the user's edits (the peers'), so the
	 * project's file is written whenever what the member sees changed since the last write.
	 */
	private async writeSessionFile(): Promise<void> {
		const doc = get(currentProject);
		if (!doc || doc === this.sessionWritten) return;
		await saveProjectAutomatically().then(
			() => void (this.sessionWritten = get(currentProject)),
			(err) => console.error('Session save failed:', err)
		);
	}

	private async userAutoSave(): Promise<void> {
		if (!this.editable()) return;
		await saveProjectAutomatically().catch((err) => {
			console.error('User auto-save failed:', err);
			showNotice('Enregistrement automatique impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».', 'error', 6000);
		});
	}

	private sampleProxySuggestion(): void {
		const q = editorMedia.playbackQuality();
		const suggest = this.sampler.tick(
			{ playing: !!q?.playing, quality: q ? { dropped: q.dropped, total: q.total } : null, rate: bandDrawRate(), now: lifeDeps.now() },
			() => editorMedia.proxySuggestionBlocked() || readOnly() || (typeof document !== 'undefined' && document.hidden)
		);
		if (suggest) editorMedia.showProxySuggestion();
	}

	private async trackFullscreen(): Promise<void> {
		try {
			const win = getCurrentWindow();
			this.isFullscreen.set(await win.isFullscreen());
			const off = await win.onResized(() => {
				win.isFullscreen().then(
					(v) => this.isFullscreen.set(v),
					(err) => console.warn('[editor] isFullscreen poll failed:', err)
				);
			});
			this.cleanups.push(off);
		} catch (err) {
			console.warn('[editor] fullscreen tracking init failed:', err);
		}
	}

	async toggleFullscreen(): Promise<void> {
		try {
			await getCurrentWindow().setFullscreen(!get(this.isFullscreen));
			this.isFullscreen.set(!get(this.isFullscreen));
		} catch (err) {
			console.error('[editor] toggle fullscreen failed:', err);
		}
	}

	// --- saving and leaving ----------------------------------------------------------------------

	async save(): Promise<void> {
		if (!editorPorts.adaptationLayout.commitPendingEdit()) return;
		if (readOnly()) return void showNotice('Projet en lecture seule.', 'info');
		if (editorPorts.collab.isRealtime()) {
			// The session sends the edits; the project's file gets what the member sees.
			try {
				await saveProjectAutomatically();
				this.sessionWritten = get(currentProject);
			} catch (err) {
				return reportSaveFailure('Erreur lors de la sauvegarde:', err);
			}
			return void showNotice('Déjà enregistré automatiquement en séance collaborative.', 'info');
		}
		await saveProject().catch((err) => reportSaveFailure('Erreur lors de la sauvegarde:', err));
	}

	async saveAs(): Promise<void> {
		if (!editorPorts.adaptationLayout.commitPendingEdit()) return;
		await saveProjectAs().catch((err) => reportSaveFailure('Erreur lors de la sauvegarde sous:', err));
	}

	quit(): Promise<void> {
		return this.close.quit();
	}

	// --- workspaces, modes, panels ------------------------------------------------------------

	async switchWorkspace(key: WorkspaceKey): Promise<void> {
		if (!editorPorts.adaptationLayout.commitPendingEdit()) return;
		await lifeDeps.goto(`/rezeru/${this.route().id}/${workspaceToRoute(key)}`);
	}

	previewAvailable(): boolean {
		const path = get(currentProject)?.video?.source?.path ?? null;
		return !editorMedia.proxyJobActive(path);
	}

	setMode(mode: 'edit' | 'preview'): boolean {
		if (!editorPorts.adaptationLayout.commitPendingEdit()) return false;
		if (mode === 'preview') {
			if (!this.previewAvailable()) {
				showNotice('Disponible une fois le proxy généré', 'info', 3000);
				return false;
			}
			selectPhrase(null);
			selectedBookmarkId.set(null);
		}
		editorMode.set(mode);
		return true;
	}

	/** Shows a side panel tab; a tab whose panel is not part of this build is not shown. */
	showTab(tab: string): void {
		if (!hasSidePanelTab(tab)) return;
		setSidePanelTab(tab);
		this.panels.setVisible('sidePanel', true);
	}

	setPanel(key: PanelKey, visible: boolean): void {
		this.panels.setVisible(key, visible);
	}

	openSlotDialog(name: string, open = true): void {
		this.dialogs.update((d) => ({ ...d, slots: { ...d.slots, [name]: open } }));
	}

	shortcutLabel(action: string): string {
		return effectiveShortcut(action, get(appPreferences), get(currentOs));
	}

	// --- keyboard -----------------------------------------------------------------------------

	private keyboardHandlers() {
		return createKeyboardHandlers({
			view: () => this.route().view,
			adaptationActive: () => ports.adaptationWorkspace.isActive(),
			pdfImportOpen: () => get(this.dialogs).slots['pdf-import-dialog'] === true,
			isPreview: () => get(editorMode) === 'preview',
			readOnly,
			peerEditing: (ids) => editorPorts.collab.peerEditing(ids),
			notice: (m, kind) => void showNotice(m, kind ?? 'info'),
			track: (name, props) => lifeDeps.track(name, props),
			video: sharedVideo,
			flushInspector: () => true,
			realtimeUndo: {
				active: () => editorPorts.collab.realtimeUndo(),
				undo: () => editorPorts.collab.undo(),
				redo: () => editorPorts.collab.redo()
			},
			applyInspectorStyle: (id, style) => {
				if (applyInspectorWholeFormat(id, style)) return;
				setPhrasesFormat([id], style, !phrasesAllFullyStyled([id], style));
			},
			actions: {
				save: () => void this.save(),
				saveAs: () => void this.saveAs(),
				newProject: () => this.dialogs.update((d) => ({ ...d, newProject: true })),
				openProjectFile: () => void openProjectFileFromMenu(),
				chooseVideo: () => hasEditorSlot('replace-video-dialog') && this.openSlotDialog('replace-video-dialog'),
				openExport: () => hasEditorSlot('export-dialog') && this.openSlotDialog('export-dialog'),
				togglePreviewFullscreen: () => void this.setMode(get(editorMode) === 'preview' ? 'edit' : 'preview'),
				setMode: (mode) => void this.setMode(mode),
				showTab: (tab) => this.showTab(tab),
				goToTimecode: () => this.dialogs.update((d) => ({ ...d, goToTimecode: true })),
				replace: () => hasEditorSlot('search-replace-dialog') && this.openSlotDialog('search-replace-dialog'),
				openRolePicker: (apply) => {
					if (!hasEditorSlot('role-picker')) return;
					this.rolePickerChoice.set(apply);
					this.openSlotDialog('role-picker');
				},
				openSignPicker: () => raiseSignPicker(),
				collab: {
					follow: () => editorPorts.collab.follow(),
					toggleSession: () => editorPorts.collab.toggleSession(),
					call: () => editorPorts.collab.call()
				}
			}
		});
	}

	/** Dubbing keys and Escape, which the page handles itself. */
	private pageKey(e: KeyboardEvent): void {
		if (get(this.dialogs).slots['pdf-import-dialog']) return;
		const view = this.route().view;
		if (view === 'edit' && ports.adaptationWorkspace.isActive()) return;
		if (view === 'dubbing') {
			// The shortcut editor and overlays that take the keyboard keep the workspace's keys too.
			if (get(capturingShortcut) || get(shortcutsSuspended) || get(exportResultShown)) return;
			const action = dubbingKeyOf(e, editorPorts.dubbing.isRecording());
			if (action && hasEditorSlot('dubbing-workspace')) {
				e.preventDefault();
				if (document.activeElement instanceof HTMLButtonElement) document.activeElement.blur();
				window.dispatchEvent(new CustomEvent('velmaris:dubbing-key', { detail: action }));
			}
			return;
		}
		if (view === 'edit' && e.key === 'Escape' && !bandSelection.isEmpty()) {
			const t = e.target;
			if (t instanceof Element && (t.closest('input, textarea, select, [contenteditable="true"], [role="menu"], [role="listbox"], [role="combobox"], [aria-haspopup]'))) return;
			e.preventDefault();
			bandSelection.clear();
		}
	}

	// --- menubar ------------------------------------------------------------------------------

	async menu(id: string): Promise<void> {
		const doc = get(currentProject);
		if (id.startsWith('recent:')) {
			if (!editorPorts.adaptationLayout.commitPendingEdit()) return;
			const { requestOpenProject } = await import('../projectLoading');
			return requestOpenProject(id.slice('recent:'.length));
		}
		if (id.startsWith('panel:')) {
			const key = id.slice('panel:'.length) as PanelKey;
			return this.setPanel(key, !get(this.panels)[key]);
		}
		const slotFor: Record<string, string> = {
			importVideo: 'replace-video-dialog',
			importSubtitles: 'subtitle-import-dialog',
			importPdf: 'pdf-import-dialog',
			importDetx: 'detx-import-dialog',
			generateProxy: 'proxy-dialog',
			exportHistory: 'export-history-dialog',
			presentationLink: 'presentation-link-dialog',
			replace: 'search-replace-dialog',
			distribution: 'track-distribution-dialog',
			about: 'about-dialog'
		};
		if (slotFor[id]) return this.openSlotDialog(slotFor[id]);
		const handler = this.keyboardHandlers().find((h) => h.action === id);
		switch (id) {
			case 'new':
				if (!editorPorts.adaptationLayout.commitPendingEdit()) return;
				return this.dialogs.update((d) => ({ ...d, newProject: true }));
			case 'open':
				return openProjectFileFromMenu();
			case 'save':
				return this.save();
			case 'saveAs':
				return this.saveAs();
			case 'importArchive':
				return importProjectArchiveFromMenu();
			case 'exportArchive':
				if (doc) await exportProjectArchive(doc, { working: get(appDataFilePath), user: get(projectFilePath) });
				return;
			case 'close':
				return this.quit();
			case 'showAllPanels':
				return this.panels.showAll();
			case 'showBookmarks':
				return void toggleTimelineBookmarksVisibility();
			case 'bandShift':
				return toggleShift();
			case 'fullscreen':
				return this.toggleFullscreen();
			case 'docs':
				return openSitePage('/docs');
			case 'account':
				return openSitePage('/account');
			case 'privacy':
				return openSitePage('/account/privacy');
			case 'diagnostics':
				return copyDiagnostics();
			case 'logFolder':
				return openLogFolder();
			case 'updateCheck':
				return checkForUpdates();
			default:
				handler?.onTrigger();
		}
	}

	/** Menu items whose module is not part of this build. */
	absentMenuItems(): Set<string> {
		const bySlot: [string, EditorSlotName][] = [
			['importVideo', 'replace-video-dialog'],
			['importSubtitles', 'subtitle-import-dialog'],
			['importPdf', 'pdf-import-dialog'],
			['importDetx', 'detx-import-dialog'],
			['generateProxy', 'proxy-dialog'],
			['exportHistory', 'export-history-dialog'],
			['presentationLink', 'presentation-link-dialog'],
			['replace', 'search-replace-dialog'],
			['distribution', 'track-distribution-dialog'],
			['about', 'about-dialog'],
			['bandShift', 'band-shift-hud']
		];
		const out = new Set(bySlot.filter(([, slot]) => !hasEditorSlot(slot)).map(([id]) => id));
		if (!editorPorts.cloud.present()) out.add('makeCollaborative');
		return out;
	}

	/** The timecode of a time in the open project (the go-to dialog's starting value). */
	timecodeOf(seconds: number): string {
		return formatProjectTimecode(seconds);
	}

	workspaceReachable(key: WorkspaceKey): boolean {
		if (key === 'br') return true;
		if (key === 'dubbing') return hasEditorSlot('dubbing-workspace');
		return WORKSPACES.some((w) => w.key === key && w.available) && false;
	}
}
