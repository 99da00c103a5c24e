// The editor's proxy requests: the dialog that starts a proxy, the stutter suggestion state and
// the cancel of a job left behind by another project.
import { get, writable } from 'svelte/store';
import { showNotice } from '../shell/notices';
import { ports } from '../state/ports';
import { currentProject } from '../state/project';
import { proxyJobState, proxyJobs } from './proxyJobs';
import { playedSource } from './sharedVideo';
import { videoLoader } from './videoLoader';

export const EXPORT_RUNNING = 'Un export ou une publication est en cours : attendez la fin avant de générer un proxy.';

/** Whether an export or a publication runs (filled by the export module when it lands). */
export const proxyServicePorts = {
	exportRunning: (): boolean => false
};

export const proxyDialogOpen = writable(false);

export interface ProxySuggestion {
	playbackFps: number | null;
	visible: boolean;
	dismissed: boolean;
	alreadySuggested: boolean;
}
export const proxySuggestion = writable<ProxySuggestion>({ playbackFps: null, visible: false, dismissed: false, alreadySuggested: false });

/** Each project starts with no suggestion made or dismissed. */
export function resetProxySuggestion(): void {
	proxySuggestion.set({ playbackFps: null, visible: false, dismissed: false, alreadySuggested: false });
}

export function hideProxySuggestion(): void {
	proxySuggestion.update((s) => ({ ...s, visible: false }));
}

/** Opens the proxy dialog, or explains why not. */
export function requestProxyDialog(): void {
	if (proxyServicePorts.exportRunning()) {
		showNotice(EXPORT_RUNNING, 'info', 6000);
		return;
	}
	if (ports.collaboration.isReadOnly() || get(proxyJobState).activeJob) return;
	proxyDialogOpen.set(true);
}

/** "Générer": a proxy of the open project's source. */
export async function generateProxyForProject(): Promise<void> {
	const doc = get(currentProject);
	const path = doc?.video?.source?.path;
	if (!doc || !path) return;
	hideProxySuggestion();
	try {
		await videoLoader.startProxyGeneration(path, doc.metadata.id, videoLoader.newLoadToken());
	} catch (err) {
		videoLoader.reportError(err);
	}
}

/** Cancels the active job unless it belongs to `keepSourcePath` (null cancels any). */
export function cancelActiveJobUnless(keepSourcePath: string | null): Promise<void> {
	return videoLoader.leaveProject(keepSourcePath);
}

export const proxyService = {
	activeJob: () => get(proxyJobState).activeJob,
	generate: (path: string, projectId: string) => videoLoader.startProxyGeneration(path, projectId, videoLoader.newLoadToken()),
	cancelActiveJobUnless,
	requestProxyDialog,
	proxyDialogOpen,
	proxySuggestion,
	resetProxySuggestion,
	playedSource,
	clear: () => proxyJobs.clear()
};
