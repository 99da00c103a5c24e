// Mirror of what the back end reports about updates, with the in-session poll and the install
// and channel-switch operations. Started by the main window's root layout.
import { get, writable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../ipc';
import { showNotice } from './notices';
import { channelOfVersion } from './splashLogic';
import { errorText } from '../text';

export type UpdateUiState = 'idle' | 'startup-checking' | 'downloading' | 'available' | 'ready';

export interface UpdateStatus {
	currentVersion: string;
	availableVersion: string | null;
	uiState: UpdateUiState;
	downloadProgress: number;
	downloadedBytes: number;
	totalBytes: number;
}

const UPDATE_POLL_MS = 1_800_000;

const initial = (): UpdateStatus => ({
	currentVersion: '',
	availableVersion: null,
	uiState: 'idle',
	downloadProgress: 0,
	downloadedBytes: 0,
	totalBytes: 0
});

export const updateStatus = writable<UpdateStatus>(initial());

type DownloadEvent =
	| { event: 'Started'; data?: { contentLength?: number } }
	| { event: 'Progress'; data?: { chunkLength?: number } }
	| { event: 'Finished'; data?: unknown };

let started = false;
let unlisteners: UnlistenFn[] = [];
let pollTimer: ReturnType<typeof setTimeout> | null = null;

const patch = (p: Partial<UpdateStatus>) => updateStatus.update((s) => ({ ...s, ...p }));
const resetProgress = { downloadProgress: 0, downloadedBytes: 0, totalBytes: 0 };
const busy = () => ['downloading', 'ready'].includes(get(updateStatus).uiState);

/** The channel of the running build, passed to the back end ("beta" or nothing). */
function channelArgs(): Record<string, unknown> {
	return channelOfVersion(get(updateStatus).currentVersion) === 'beta' ? { channel: 'beta' } : {};
}

function applyDownloadEvent(ev: DownloadEvent): void {
	updateStatus.update((s) => {
		if (ev.event === 'Started') {
			const total = Number((ev.data as { contentLength?: number } | undefined)?.contentLength) || 0;
			return { ...s, totalBytes: total };
		}
		if (ev.event === 'Progress') {
			const downloaded = s.downloadedBytes + (Number((ev.data as { chunkLength?: number } | undefined)?.chunkLength) || 0);
			const progress = s.totalBytes > 0 ? Math.round((downloaded / s.totalBytes) * 100) : 0;
			return { ...s, downloadedBytes: downloaded, downloadProgress: progress };
		}
		if (ev.event === 'Finished') return { ...s, downloadProgress: 100, uiState: 'ready' };
		return s;
	});
}

function schedulePoll(): void {
	if (pollTimer !== null) clearTimeout(pollTimer);
	pollTimer = setTimeout(() => void poll(), UPDATE_POLL_MS);
}

export async function poll(): Promise<void> {
	try {
		const state = get(updateStatus).uiState;
		if (state === 'downloading' || state === 'ready' || state === 'available') return;
		const found = await invoke<string | null>('check_for_update_only', channelArgs());
		if (found) patch({ availableVersion: found, uiState: 'available' });
	} catch (err) {
		console.warn('[update-store] poll failed:', err);
	} finally {
		if (started) schedulePoll();
	}
}

export async function initUpdateStore(): Promise<void> {
	if (started) return;
	started = true;
	try {
		patch({ currentVersion: await invoke<string>('plugin:app|version') });
	} catch (err) {
		console.warn('[update-store] getVersion failed:', err);
	}
	const subs = await Promise.all([
		listen<{ version: string }>('update-available', (e) =>
			patch({ availableVersion: e.payload?.version ?? null, uiState: 'downloading', ...resetProgress })
		),
		listen<DownloadEvent>('update-download-progress', (e) => applyDownloadEvent(e.payload))
	]);
	if (!started) {
		subs.forEach((u) => u());
		return;
	}
	unlisteners = subs;
	schedulePoll();
}

type BeforeInstallHook = () => Promise<void>;
let beforeInstall: BeforeInstallHook = async () => {};

/** The install restarts the app past the close handling: the editor saves its work here first. */
export function setBeforeInstallHook(hook: BeforeInstallHook | null): void {
	beforeInstall = hook ?? (async () => {});
}

export async function installUpdate(): Promise<void> {
	if (busy()) return;
	patch({ uiState: 'startup-checking', ...resetProgress });
	try {
		await beforeInstall().catch((err) => console.error('[update-store] before-install hook failed:', err));
		const result = await invoke<unknown>('check_and_install_update', channelArgs());
		if (!result) patch({ availableVersion: null, uiState: 'idle' });
	} catch (err) {
		console.error('[update-store] install failed:', err);
		patch({ uiState: get(updateStatus).availableVersion ? 'available' : 'idle' });
	}
}

export async function switchChannel(channel: string): Promise<void> {
	if (busy()) return;
	patch({ uiState: 'startup-checking', ...resetProgress });
	try {
		await beforeInstall().catch((err) => console.error('[update-store] before-install hook failed:', err));
		const result = await invoke<unknown>('force_install_channel', { channel });
		if (!result) {
			patch({ uiState: 'idle' });
			showNotice(`Aucune version ${channel} disponible pour le moment.`, 'warn');
		}
	} catch (err) {
		console.error('[update-store] switchChannel failed:', err);
		patch({ uiState: 'idle' });
		const message = errorText(err);
		showNotice(`Bascule impossible : ${message}`, 'error');
	}
}

export function disposeUpdateStore(): void {
	started = false;
	if (pollTimer !== null) clearTimeout(pollTimer);
	pollTimer = null;
	unlisteners.forEach((u) => u());
	unlisteners = [];
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		disposeUpdateStore();
		updateStatus.set(initial());
	}
};
