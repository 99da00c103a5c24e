// The proxy job as the status bar's job tray sees it.
import { derived, type Readable } from 'svelte/store';
import { etaText, type StatusEntry } from '../shell/jobTray';
import { proxyJobState, type ProxyJobState } from '../playback/proxyJobs';

/** The proxy job as one line of the status bar's job tray; null while none runs or failed. */
export function proxyTrayEntry(s: ProxyJobState): StatusEntry | null {
	const job = s.activeJob;
	if (job) {
		const label = job.kind === 'remux' ? (job.videoOnly ? 'Préparation vidéo' : 'Conversion audio') : 'Proxy vidéo';
		if (job.phase === 'queued') return { id: 'proxy', label, progress: null, tone: 'queued', active: true };
		const entry: StatusEntry = { id: 'proxy', label, progress: Math.round(Math.max(0, Math.min(100, job.percent))), tone: 'progress', active: true };
		if (Number.isFinite(job.etaSec) && job.etaSec > 0) entry.eta = etaText(job.etaSec);
		return entry;
	}
	if (s.lastError) return { id: 'proxy', label: 'Proxy vidéo', progress: null, tone: 'error', active: false };
	return null;
}

export const proxyTrayStore: Readable<StatusEntry | null> = derived(proxyJobState, proxyTrayEntry);
