// Plugs the export module into the job tray, the band, the timeline's range, the importers, the
// proxy service and the start-up encoder detection.
import { derived } from 'svelte/store';
import { registerEditorSlot } from '../editor/slots';
import { setBandPorts } from '../band/ports';
import { proxyServicePorts } from '../playback/proxyService';
import { registerJobSource } from '../shell/jobSources';
import { etaText, type StatusEntry } from '../shell/jobTray';
import { registerLazySlot } from '../shell/lazySlots';
import { setShellPorts } from '../shell/ports';
import { setTimelinePorts } from '../timeline/ports';
import { resolveProjectRange, setProjectRange, exportAppearance } from '../export/exportSettings';
import { resolveCssColors } from '../export/engine/colors';
import { exportBandLayout } from '../export/engine/geometry';
import { detectVideoEncoders } from '../export/engine/encoders';
import { isExportBusy } from '../export/job/background';
import { displayedPercent, remainingSeconds } from '../export/job/progress';
import { videoExportJob } from '../export/job/videoExportJob';
import type { ProjectDocument } from '../document/types';
import { exposeExportToAutomation } from '../export/automationFace';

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

let connected = false;

export function connectExportWiring(): void {
	if (connected) return;
	connected = true;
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
