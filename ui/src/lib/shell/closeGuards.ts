// The main window's close request: the page holds the close back at once, asks every guard
// (unsaved work, for instance), and only then lets the window close.
import { invoke } from '../ipc';
import { getCurrentWindow } from '../desktop/appWindow';
import { shellPorts } from './ports';

/** Answers false to keep the window open. */
export type CloseGuard = () => Promise<boolean> | boolean;

const guards = new Set<CloseGuard>();

export function registerCloseGuard(guard: CloseGuard): () => void {
	guards.add(guard);
	return () => guards.delete(guard);
}

let closing = false;

export async function handleMainCloseRequest(): Promise<void> {
	if (closing) return;
	closing = true;
	try {
		await invoke('hold_window_close').catch(() => {});
		for (const guard of [...guards]) {
			let allowed = true;
			try {
				allowed = await guard();
			} catch (err) {
				console.error('[app-close] close guard failed:', err);
			}
			if (!allowed) return;
		}
		await shellPorts.analytics.drain().catch((err) => console.warn('[analytics] drain failed:', err));
		// The session lock goes only now that the window really closes.
		await shellPorts.sessionLock.end().catch((err) => console.warn('[session] end failed:', err));
		await getCurrentWindow().destroy();
	} finally {
		closing = false;
	}
}
