// Plugs the document writers and the export dialogs into the editor: where the files go (the
// export folder rule over the host's file system), the editor's document export entry, the
// "Cachets" section of the project settings and its result notice.
import { desktopFs } from '../desktop/fs';
import { exportServices, setExportServices } from '../editor/exports/entryPoints';
import { setExportDialogPorts } from '../export/dialog/ports';
import { runAudioTrackExport } from '../export/dialog/audioTrackExport';
import { get } from 'svelte/store';
import { globalExportSettings } from '../export/exportSettings';
import { setWriterOutput } from '../export/writers/common';
import { exportCachets } from '../export/writers/actorsPdf';
import { writeDocument } from '../export/writers/documents';
import { ensureExportFolder, folderAcceptsWrites, resolveExportFolder } from '../export/engine/folders';
import { invoke, readFile } from '../ipc';
import { registerEditorSlot } from '../editor/slots';
import { setPanelPorts } from '../panels/ports';
import { resolveLocalOriginalPath } from '../playback/waveformSource';
import type { ProjectDocument } from '../document/types';
import { currentWorkspace } from '../adaptation/workspace/current';
import type { AdaptationWorkspace } from '../adaptation/workspace/workspace';
import { languageLabel } from '../adaptation/languages';
import { editorMode } from '../state/project';
import { setSidePanelTab } from '../state/projectStore';

async function thumbnail(project: ProjectDocument): Promise<Uint8Array | null> {
	const videoPath = await resolveLocalOriginalPath(project);
	const projectId = project.metadata?.id;
	if (!videoPath || !projectId) return null;
	const jpeg = await invoke<string>('get_or_generate_thumbnail', { videoPath, projectId });
	return jpeg ? readFile(jpeg) : null;
}

/**
 * The version the adaptation workspace shows, or null for the source. The workspace keeps the last
 * version it showed after it closes (to reopen on it), so that alone does not say it is on screen.
 */
export function shownAdaptationVersion(ws: Pick<AdaptationWorkspace, 'state'> | null): string | null {
	if (!ws) return null;
	const state = get(ws.state);
	return state.active ? state.versionId : null;
}

export function connectExportDialog(): void {
	registerEditorSlot('export-dialog', () => import('./components/EditorExportDialog.svelte'));
	setWriterOutput({
		folder: async (project) => {
			const folder = await resolveExportFolder(project);
			await ensureExportFolder(folder);
			return folder;
		},
		exists: (p) => desktopFs.exists(p),
		writeText: (p, t) => desktopFs.writeText(p, t),
		writeBytes: async (path, bytes) => void (await invoke('plugin:fs|write_file', { path, data: Array.from(bytes) })),
		thumbnail
	});
	setExportServices({
		writeDocument: async (format, project, options) => {
			const res = await writeDocument(format, project, options);
			return { files: res.files.map((f) => f.path), directory: res.directory };
		},
		runAudioExport: async (project, o) => {
			const rolls = get(globalExportSettings).lastUsed.options;
			const res = await runAudioTrackExport(project, {
				exportMode: o.exportMode,
				selectedLoopIds: o.selectedLoopIds,
				loopPreRollSec: rolls.loopPreRollSec,
				loopPostRollSec: rolls.loopPostRollSec,
				inPoint: o.inPoint,
				outPoint: o.outPoint,
				format: o.format
			});
			return { files: res.files.map((f) => f.path), directory: res.directory, cancelled: res.cancelled };
		}
	});
	setExportDialogPorts({
		exportCachets,
		outputFolder: resolveExportFolder,
		exists: (p) => desktopFs.exists(p),
		acceptsWrites: folderAcceptsWrites,
		showResult: (r) => exportServices.setResult(r),
		shownBandVersion: () => shownAdaptationVersion(currentWorkspace()),
		languageName: languageLabel,
		openAppearance: () => editorMode.set('preview'),
		openAudioTab: () => void setSidePanelTab('audio')
	});
	setPanelPorts({ projectSettings: { billingSection: () => import('../export/dialog/BillingSection.svelte') } });
}
