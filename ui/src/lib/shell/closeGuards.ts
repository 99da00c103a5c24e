// The main window's close request. Guards (unsaved work, for instance) may keep the window;
// once it really goes, the analytics queue is drained and the session lock removed, in that
// order. A request the user cancels leaves the lock in place.
import type { CloseRequestedEvent } from '../desktop/appWindow';
import { getCurrentWindow } from '../desktop/appWindow';
import { shellPorts } from './ports';

/** Answers false to keep the window open. */
export type CloseGuard = () => Promise<boolean> | boolean;

const guards = new Set<CloseGuard>();

export function registerCloseGuard(guard: CloseGuard): () => void {
	guards.add(guard);
	return () => guards.delete(guard);
}

async function endSession(): Promise<void> {
	await shellPorts.analytics.drain().catch((err) => console.warn('[analytics] drain failed:', err));
	await shellPorts.sessionLock.end().catch((err) => console.warn('[session] end failed:', err));
}

export async function handleMainCloseRequest(event: CloseRequestedEvent): Promise<void> {
	if (guards.size === 0) {
		// The window closes once this handler has settled.
		await endSession();
		return;
	}
	// Held back at once (before any wait), so the host waits for the guards' answers.
	event.preventDefault();
	for (const guard of [...guards]) {
		let allowed = true;
		try {
			allowed = await guard();
		} catch (err) {
			console.error('[app-close] close guard failed:', err);
		}
		if (!allowed) return;
	}
	await endSession();
	await getCurrentWindow().destroy();
}
