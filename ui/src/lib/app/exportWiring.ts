// Plugs the export module into the editor's export entry points, the job tray, the band, the
// timeline's range, the importers, the proxy service and the start-up encoder detection.
import { derived, get } from 'svelte/store';
import { setExportServices } from '../editor/exports/entryPoints';
import { registerEditorSlot } from '../editor/slots';
import { setBandPorts } from '../band/ports';
import { readSidebarWidth } from '../band/geometry';
import { proxyJobState } from '../playback/proxyJobs';
import { proxyServicePorts } from '../playback/proxyService';
import { sharedVideoSrc } from '../playback/sharedVideo';
import { registerJobSource } from '../shell/jobSources';
import { etaText, type StatusEntry } from '../shell/jobTray';
import { registerLazySlot } from '../shell/lazySlots';
import { showNotice } from '../shell/notices';
import { setShellPorts } from '../shell/ports';
import { ports as storePorts } from '../state/ports';
import { setTimelinePorts } from '../timeline/ports';
import { globalExportSettings, resolveProjectRange, setProjectRange, updateLastUsedOptions, exportAppearance } from '../export/exportSettings';
import { safeFileName } from '../export/names';
import { resolveCssColors } from '../export/engine/colors';
import { exportBandLayout } from '../export/engine/geometry';
import { detectVideoEncoders } from '../export/engine/encoders';
import { planAudioJobs } from '../export/engine/estimates';
import { getVideoCaptureSurface } from '../export/engine/captureSurface';
import { setExportEnginePorts } from '../export/engine/ports';
import { addExportHistory } from '../export/job/history';
import { isExportBusy, setBackgroundPorts, startBackgroundVideoExport } from '../export/job/background';
import { displayedPercent, remainingSeconds } from '../export/job/progress';
import { videoExportJob } from '../export/job/videoExportJob';
import { exportToast, resetExportState } from '../export/overlay/exportStores';
import { runBandImageExport } from '../export/overlay/editorRunners';
import { exportBaseName } from '../export/names';
import type { ProjectDocument } from '../document/types';
import { currentProject } from '../state/project';
import { exposeExportToAutomation } from '../export/automationFace';
import { resolveExportSource } from '../export/job/exportSource';
import { cloudVideo } from './cloudMediaWiring';

/** The running video export as the job tray shows it. */
export const videoExportEntry = derived(videoExportJob, (s): StatusEntry | null => {
	const a = s.active;
	if (a) {
		const now = Date.now();
		const remaining = remainingSeconds(a, now);
		return {
			id: 'export',
			label: a.cancelling ? 'Export vidéo · annulation' : 'Export vidéo',
			progress: displayedPercent(a),
			tone: 'progress',
			active: true,
			...(remaining !== null ? { eta: etaText(remaining) } : {})
		};
	}
	if (s.lastError) return { id: 'export', label: 'Export vidéo échoué', progress: null, tone: 'error', active: false };
	return null;
});

function projectDuration(p: ProjectDocument): number {
	return Math.max(p.timeline?.totalDuration ?? 0, p.video?.source?.duration ?? 0);
}

/**
 * The original picked for an export is remembered as this computer's copy: the open editor
 * reloads its video so playback uses it too, not only the export.
 */
function reloadOpenVideo(projectId: string): void {
	// Only a cloud project asks for its original, and the cloud loader plays its video.
	if (get(currentProject)?.metadata.id === projectId && storePorts.collaboration.isCloudProject(projectId)) cloudVideo.retry();
}

let connected = false;

export function connectExportWiring(): void {
	if (connected) return;
	connected = true;
	const isCloud = (id: string) => storePorts.collaboration.isCloudProject(id);
	setExportEnginePorts({ isCloudProject: isCloud });
	setBackgroundPorts({
		warn: (message) => void showNotice(message, 'warn', 5000),
		inform: (message) => void showNotice(message, 'info', 3000),
		sidebarWidth: () => readSidebarWidth()
	});
	setExportServices({
		settings: () => get(globalExportSettings) as never,
		updateLastUsedOptions: (o) => updateLastUsedOptions(o as never),
		range: (p) => resolveProjectRange(p.metadata.id, projectDuration(p), p.video?.source?.fps || 25),
		safeFileName,
		recordHistory: (files, kind, projectId) => addExportHistory(files, kind, projectId),
		setResult: (r) => exportToast.set({ ...r }),
		resetState: resetExportState,
		busy: isExportBusy,
		proxyJobActive: () => get(proxyJobState).activeJob !== null,
		resolverHostPresent: () => true,
		sharedVideoHasSource: () => get(sharedVideoSrc) !== '',
		isCloudProject: () => isCloud(get(currentProject)?.metadata.id ?? ''),
		startBandExport: async (project, format, range) => {
			if (format === 'image') return runBandImageExport(project);
			const source = await resolveExportSource(JSON.parse(JSON.stringify(project)) as ProjectDocument, () => reloadOpenVideo(project.metadata.id), {
				onError: (message) => void showNotice(message, 'error', 6000)
			});
			if (!source) return;
			const snapshot = source.project;
			await startBackgroundVideoExport({
				project: snapshot,
				inPoint: range.inPoint,
				outPoint: range.outPoint,
				captureSurface: getVideoCaptureSurface(snapshot),
				cleanup: source.cleanup
			});
		},
		audioPlanEmpty: (project, o) =>
			planAudioJobs({
				exportMode: o.exportMode,
				loops: project.loops ?? [],
				selectedLoopIds: o.selectedLoopIds,
				resolvedFolder: '',
				baseName: exportBaseName(project),
				format: o.format,
				totalDuration: projectDuration(project),
				inPoint: o.inPoint,
				outPoint: o.outPoint
			}).length === 0
	});
	registerJobSource('export', videoExportEntry);
	setTimelinePorts({
		exportRange: {
			resolve: (projectId, total, fps) => resolveProjectRange(projectId, total, fps),
			set: (projectId, range) => void setProjectRange(projectId, range)
		}
	});
	proxyServicePorts.exportRunning = isExportBusy;
	setShellPorts({ startup: { detectVideoEncoders: () => void detectVideoEncoders() } });
	setBandPorts({
		exports: {
			exportBandLayout: (args) => {
				const project = args.project as ProjectDocument | undefined;
				if (!project) return null;
				const layout = exportBandLayout(project, (args.appearance as Record<string, unknown>) ?? (exportAppearance() as Record<string, unknown>));
				return { ...layout, contentWidth: layout.totalContentWidth, height: layout.totalContentHeight };
			},
			toRgbaColors: resolveCssColors
		}
	});
	registerLazySlot('video-export-overlay', () => import('../export/overlay/VideoExportOverlay.svelte'));
	registerLazySlot('video-export-toast', () => import('../export/overlay/VideoExportToast.svelte'));
	registerLazySlot('export-toast', () => import('../export/overlay/ExportToast.svelte'));
	registerEditorSlot('export-view', () => import('../export/overlay/ExportOverlay.svelte'));
	registerEditorSlot('export-history-dialog', () => import('../export/overlay/ExportHistoryDialog.svelte'));
	exposeExportToAutomation();
}
