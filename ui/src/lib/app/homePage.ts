// The home page's wiring, imported for its effect by the home route: the archive client and the
// duplication into the store's opened-files flow, and the editor's project life, the playback client, the band's window
// factor, the importers, the preferences and the shell's what's-new dialog into the home page's
// ports, and the home's series sync into the editor's project loader.
import { derived } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { beginArchiveOp, finishArchiveOp, importProjectArchive, importRegistered, updateArchiveProgress } from '../archive/archiveClient';
import { heldProjectIds } from '../archive/assetGuard';
import { duplicateProject } from '../archive/duplicate';
import { duplicateDeps } from '../archive/duplicateDeps';
import { cachedProjects } from '../shell/session';
import { setStorePorts } from '../state/ports';
import { setHomePorts, type DetxImporter, type HomeLoadingState } from '../home/ports';
import { attachSeriesOnOpen, abortSeriesAttach } from '../home/seriesSync';
import { requestVideoImport } from '../home/videoImportRequest';
import DetxSplitControl from '../home/components/DetxSplitControl.svelte';
import HomeProjectSettings from './components/HomeProjectSettings.svelte';
import { setEditorPorts } from '../editor/ports';
import { deleteProjectCompletely, leaveSharedProject, renameProject, setProjectStatus } from '../editor/library';
import { projectLoadingState, requestOpenProject, requestRestoreFromSnapshot, type LoadingState } from '../editor/projectLoading';
import { saveProject } from '../editor/saves';
import { mediaUrlForPathAsync } from '../playback/mediaUrls';
import { resolveLocalOriginalPath } from '../playback/waveformSource';
import { resolutionScaleAuto } from '../band/resolutionScale';
import { convertDetx, detxImporter, detxWarningsNotice, hasSplitCandidates, isValidPause, type DetxData } from '../imports/detx';
import { showNotice } from '../shell/notices';
import { isVideoPath } from '../imports/video';
import { projectVideo } from '../playback/projectVideo';
import { openAbout, openPreferences } from '../preferences/sections';
import { whatsNewRequest } from '../shell/whatsNew';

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

/** The loader's state in the home's shape: an error names where it came from. */
export function homeLoadingState(s: LoadingState): HomeLoadingState {
	switch (s.phase) {
		case 'idle':
			return { phase: 'idle' };
		case 'error':
			return { phase: 'error', projectId: s.projectId, message: s.message, source: s.source };
		case 'missing-file':
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName, recordedPath: s.recordedPath, hasBackup: s.hasBackup };
		case 'recovery':
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName, candidate: s.candidate };
		default:
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName };
	}
}

/** The home's save of the settings it edited; a cancelled file dialog is not a success. */
export async function saveFromHome(): Promise<void> {
	if (!(await saveProject())) throw new Error("L'enregistrement a été annulé.");
}

const detx: DetxImporter = {
	parseDetxFile: (path) => detxImporter.parseDetxFile(path),
	convertToRezeruProject: (parsed, name, options) => {
		const { document, warnings } = convertDetx(parsed as DetxData, name, options);
		const left = detxWarningsNotice(warnings);
		if (left) showNotice(left, 'warn', 12000);
		return document;
	},
	hasSplitCandidates: (parsed) => hasSplitCandidates((parsed as DetxData | null)?.lines ?? []),
	defaultSplitGapSeconds: detxImporter.defaultSplitGapSeconds,
	isValidPause: (gap) => isValidPause(gap),
	splitOptions: DetxSplitControl
};

/** The series part of an opening: attach before the document is installed, abort if dropped. */
export const seriesOnOpen = {
	prepare: async (doc: Parameters<typeof attachSeriesOnOpen>[1]) => {
		const id = doc.metadata.id;
		await attachSeriesOnOpen(id, doc);
		return () => abortSeriesAttach(id);
	},
	isSeriesProject: (doc: Parameters<typeof attachSeriesOnOpen>[1]) => typeof doc.metadata.seriesId === 'string' && doc.metadata.seriesId !== ''
};

/** Idempotent: the same functions are plugged in again. */
export function connectHomeModules(): void {
	setHomePorts({
		editor: {
			openProjectById: (id, options) => requestOpenProject(id, { isNewProject: options?.isNewProject }),
			loadingState: derived(projectLoadingState, homeLoadingState),
			renameProject: (row, name) => renameProject(row, name),
			setProjectStatus: (row, key) => setProjectStatus(row, key),
			deleteProjectCompletely: (row) => deleteProjectCompletely(row),
			leaveSharedProject: async (row) => (await leaveSharedProject(row)).localCleanupFailed,
			restoreVersionFromHome: (projectId, backupPath) => requestRestoreFromSnapshot(projectId, backupPath),
			saveProject: saveFromHome
		},
		media: {
			mediaUrlForPath: mediaUrlForPathAsync,
			resolveLocalOriginalPath: (doc) => resolveLocalOriginalPath(doc),
			resolutionScaleAuto,
			importVideo: requestVideoImport,
			isVideoPath,
			handOverVideo: (projectId, choice) => projectVideo.handOver(projectId, choice)
		},
		imports: { detx },
		dialogs: {
			projectSettings: HomeProjectSettings,
			openPreferences: () => openPreferences(),
			openAbout,
			openWhatsNew: () => whatsNewRequest.set({ open: true })
		}
	});
	setEditorPorts({ series: seriesOnOpen });
}

connectArchiveClient();
connectHomeModules();
