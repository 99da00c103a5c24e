// Runs the dub export's files one after the other through the back end, with the progress, the
// remaining time and the preview frames the overlay, the toast and the job tray read.
import { derived, get, writable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../../ipc';
import { etaText, type StatusEntry } from '../../shell/jobTray';
import { errorText } from '../../text';
import { createDubEta, dubEtaSeconds, feedDubEta, type DubEta } from './eta';
import type { DubCategory, DubJob } from './types';

const DUB_EXPORT_MAXIMIZED_KEY = 'velmaris.dubExportMaximized';

export interface DubExportActive {
	kind: DubCategory;
	outPaths: string[];
	currentFile: number;
	totalFiles: number;
	currentLabel: string;
	percent: number;
	startedAt: number;
	cancelling: boolean;
	hasPreview: boolean;
	eta: DubEta;
	etaSec: number | null;
}

export interface DubExportJobState {
	active: DubExportActive | null;
	maximized: boolean;
	lastResult: { kind: DubCategory; outPaths: string[] } | null;
	lastError: string | null;
}

function readMaximized(): boolean {
	try {
		return typeof localStorage === 'undefined' || localStorage.getItem(DUB_EXPORT_MAXIMIZED_KEY) !== '0';
	} catch {
		return true;
	}
}

const initial = (): DubExportJobState => ({ active: null, maximized: readMaximized(), lastResult: null, lastError: null });

/** The one dub export of the interface. */
export const dubExportJob = writable<DubExportJobState>(initial());
/** The latest preview frame written by a running video export. */
export const dubExportPreviewFrame = writable<string | null>(null);

let cancelRequested = false;

const patchActive = (patch: Partial<DubExportActive>) =>
	dubExportJob.update((s) => (s.active ? { ...s, active: { ...s.active, ...patch } } : s));

function isDubExportRunning(): boolean {
	return get(dubExportJob).active !== null;
}

/** Runs the jobs in order; answers when the export has ended (done, failed or cancelled). */
export async function runDubExport(kind: DubCategory, jobs: readonly DubJob[]): Promise<void> {
	if (jobs.length === 0 || isDubExportRunning()) return;
	cancelRequested = false;
	const now = Date.now();
	dubExportPreviewFrame.set(null);
	dubExportJob.update((s) => ({
		...s,
		lastResult: null,
		lastError: null,
		active: {
			kind,
			outPaths: jobs.map((j) => j.outPath),
			totalFiles: jobs.length,
			currentFile: 1,
			currentLabel: '',
			percent: 0,
			startedAt: now,
			cancelling: false,
			hasPreview: jobs.some((j) => j.command === 'export_dub_video' && j.config.codec !== 'copy'),
			eta: createDubEta(now),
			etaSec: null
		}
	}));
	const unlisten: UnlistenFn[] = [];
	const clock = setInterval(() => {
		const a = get(dubExportJob).active;
		if (a) patchActive({ etaSec: dubEtaSeconds(a.eta, Date.now()) });
	}, 1000);
	try {
		unlisten.push(
			await listen<{ percent?: number }>('dub-export:progress', (e) => {
				const a = get(dubExportJob).active;
				const p = Number(e.payload?.percent);
				if (!a || !Number.isFinite(p)) return;
				const overall = ((a.currentFile - 1 + Math.min(100, Math.max(0, p)) / 100) / a.totalFiles) * 100;
				if (overall <= a.percent) return;
				feedDubEta(a.eta, overall, Date.now());
				patchActive({ percent: overall });
			})
		);
		unlisten.push(
			await listen<{ path?: string }>('dub-export:preview-frame', (e) => {
				if (typeof e.payload?.path === 'string') dubExportPreviewFrame.set(e.payload.path);
			})
		);
		for (let i = 0; i < jobs.length; i++) {
			if (cancelRequested) {
				dubExportJob.update((s) => ({ ...s, active: null }));
				return;
			}
			patchActive({ currentFile: i + 1, currentLabel: jobs[i].label });
			await invoke(jobs[i].command, { config: jobs[i].config });
		}
		dubExportJob.update((s) => ({ ...s, active: null, lastResult: { kind, outPaths: jobs.map((j) => j.outPath) } }));
	} catch (err) {
		const message = errorText(err);
		const cancelled = cancelRequested || message.includes('annulé');
		dubExportJob.update((s) => ({ ...s, active: null, lastError: cancelled ? null : message }));
	} finally {
		clearInterval(clock);
		for (const off of unlisten) off();
	}
}

/** Asks the running export to stop: the back end kills its FFmpeg, no later file starts. */
export function cancelDubExportRun(): void {
	cancelRequested = true;
	patchActive({ cancelling: true });
	invoke('cancel_dub_export').catch((err) => console.warn('[dubbing] annulation de l’export impossible :', err));
}

export function setDubExportMaximized(on: boolean): void {
	dubExportJob.update((s) => ({ ...s, maximized: on }));
	try {
		localStorage.setItem(DUB_EXPORT_MAXIMIZED_KEY, on ? '1' : '0');
	} catch {
		// Storage refused: the choice lasts for this session.
	}
}

export function dismissDubExportResult(): void {
	dubExportJob.update((s) => ({ ...s, lastResult: null, lastError: null }));
}

/** The dub export as the job tray lists it. */
export const dubExportEntry = derived(dubExportJob, (s): StatusEntry | null => {
	const a = s.active;
	if (a) {
		return {
			id: 'dub-export',
			label: a.cancelling ? 'Annulation du doublage' : 'Export du doublage',
			progress: Math.round(a.percent),
			tone: 'progress',
			active: true,
			...(!a.cancelling && a.etaSec !== null ? { eta: etaText(a.etaSec) } : {})
		};
	}
	if (s.lastError) return { id: 'dub-export', label: 'Export du doublage', progress: null, tone: 'error', active: false };
	return null;
});

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	reset(): void {
		cancelRequested = false;
		dubExportJob.set(initial());
		dubExportPreviewFrame.set(null);
	}
};
