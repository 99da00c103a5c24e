// The adaptation workspace into the editor: the store's workspace port (reconciled on every
// change of the project, reset with each project), the page's adaptation layout and its view,
// the edit layout's band while a version is edited alone, the command bar's "Langue courante",
// the workspace's keyboard actions beside the editor's allowlist, and the adaptation's panels and
// dialogs in the workspace's places.
import { derived, get, writable } from 'svelte/store';
import { createStandaloneProject } from '../adaptation/standaloneCreate';
import { installWorkspace, registerWorkspacePlace, setVersionDialogOpener } from '../adaptation/workspace/current';
import { requestVersionDialog } from '../adaptation/workspace/places/dialogRequest';
import { workspaceShortcuts } from '../adaptation/workspace/shortcuts';
import { SOURCE_LANGUAGE } from '../adaptation/workspace/state';
import { AdaptationWorkspace, type WorkspaceDeps } from '../adaptation/workspace/workspace';
import { saveFile } from '../desktop/dialogs';
import { setEditorPorts } from '../editor/ports';
import { registerCommandBarItem, registerEditorSlot } from '../editor/slots';
import { sharedVideo } from '../playback/sharedVideoFace';
import { showNotice } from '../shell/notices';
import { appPreferences } from '../state/preferences';
import {
	commitAdaptationDocument,
	commitBandCommand,
	currentProject,
	cyclePlaybackSpeedDown,
	cyclePlaybackSpeedUp,
	nudgePlayhead,
	playheadTime,
	redo,
	resetPlaybackSpeed,
	scheduledStopTime,
	seekToTime,
	undo,
	zoomTimelineFit,
	zoomTimelineIn,
	zoomTimelineOut
} from '../state/projectStore';
import { setStorePorts } from '../state/ports';
import { registerShortcuts } from '../state/shortcuts';

export function workspaceDeps(ws: () => AdaptationWorkspace): WorkspaceDeps {
	return {
		project: () => get(currentProject),
		commitBand: commitBandCommand,
		commitDocument: commitAdaptationDocument,
		undo,
		redo,
		playhead: () => get(playheadTime),
		seek: seekToTime,
		playRange(from, to) {
			scheduledStopTime.set(to);
			seekToTime(from);
			sharedVideo.play();
		},
		rolls: () => ({ pre: get(appPreferences).preRollSec ?? 0, post: get(appPreferences).postRollSec ?? 0 }),
		notice: (message, kind, ms) => void showNotice(message, kind, ms),
		writeClipboard: async (text) => {
			if (typeof navigator === 'undefined' || !navigator.clipboard) throw new Error('Presse-papiers indisponible.');
			await navigator.clipboard.writeText(text);
		},
		flushEditor: () => true,
		chooseFile: (options) => saveFile(options),
		createStandalone: (project, scope, target) => createStandaloneProject(project, scope, target),
		focusInspector: () => ws().editSignal.update((n) => n + 1)
	};
}

let connected = false;

export function connectAdaptationWorkspace(): void {
	if (connected) return;
	connected = true;
	const ws: AdaptationWorkspace = new AdaptationWorkspace(workspaceDeps(() => ws));
	installWorkspace(ws);
	// The start card stands in for the layout while the project has no version yet.
	const start = writable(false);
	const versions = () => get(currentProject)?.adaptation?.versions ?? [];

	function enter(): void {
		const list = versions();
		if (!list.length) return start.set(true);
		const state = ws.current();
		const id = list.some((v) => v.id === state.versionId) ? state.versionId! : list[0].id;
		if (!ws.chooseLanguage(id)) return;
		ws.setCompare(true);
		start.set(false);
	}

	setStorePorts({
		adaptationWorkspace: {
			isActive: () => ws.isActive(),
			reconcile: (project) => {
				ws.reconcile(project);
				// A first version created from the start card opens beside the VO.
				if (get(start) && (project?.adaptation?.versions.length ?? 0) > 0) enter();
			},
			reset: () => {
				start.set(false);
				ws.reset();
			}
		}
	});
	setEditorPorts({
		adaptationLayout: {
			commitPendingEdit: () => ws.flushDraft(),
			view: derived([ws.state, start], ([s, st]) => ({ active: s.active, compare: s.active && s.compareSource, start: st && !s.active })),
			enter,
			leave: () => {
				start.set(false);
				return ws.isActive() ? ws.chooseLanguage(SOURCE_LANGUAGE) : true;
			},
			editLayoutPort: () => (ws.isActive() && !ws.current().compareSource ? ws.getEditingPort() : null)
		}
	});
	registerWorkspacePlaces();
	registerEditorSlot('adaptation-layout', () => import('../adaptation/workspace/AdaptationLayout.svelte'));
	registerCommandBarItem('cb-right', 'language-picker', () => import('../adaptation/workspace/LanguagePicker.svelte'));
	registerShortcuts(
		workspaceShortcuts(ws, {
			video: sharedVideo,
			fps: () => get(currentProject)?.video?.source?.fps || 25,
			nudge: nudgePlayhead,
			speed: { down: () => void cyclePlaybackSpeedDown(), up: () => void cyclePlaybackSpeedUp(), reset: () => void resetPlaybackSpeed() },
			zoom: { in: zoomTimelineIn, out: zoomTimelineOut, fit: zoomTimelineFit },
			find: () => (document.querySelector('[data-testid="adaptation-phrase-list"] input') as HTMLElement | null)?.focus()
		})
	);
}

/** The panels and dialogs each get the workspace and its host (`AdaptationHost`). */
export function registerWorkspacePlaces(): void {
	registerWorkspacePlace('phrase-list', () => import('../adaptation/workspace/places/PhraseListPlace.svelte'));
	registerWorkspacePlace('inspector', () => import('../adaptation/workspace/places/InspectorPlace.svelte'));
	registerWorkspacePlace('filter', () => import('../adaptation/workspace/places/FilterPlace.svelte'));
	registerWorkspacePlace('completion', () => import('../adaptation/workspace/places/CompletionPlace.svelte'));
	registerWorkspacePlace('version-dialogs', () => import('../adaptation/workspace/places/VersionDialogsPlace.svelte'));
	setVersionDialogOpener(requestVersionDialog);
}
