// The interface's one proofreading client, on the real host: files, commands, events, local
// storage, the spelling worker and the open project.
import { get } from 'svelte/store';
import { desktopFs } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { invoke, listen } from '../ipc';
import { currentProject } from '../state/projectStores';
import { ProofreadingClient, type WorkerLike } from './client';
import { createCorrectionsScan } from './scan';
import { phrases } from '../state/projectViews';

function createWorker(): WorkerLike {
	return new Worker(new URL('./spellcheck.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;
}

export const proofreading = new ProofreadingClient({
	invoke: (cmd, args) => invoke(cmd, args),
	listen: (event, handler) => listen(event, (e) => handler({ payload: e.payload as never })),
	fs: desktopFs,
	appDataDir,
	storage: () => {
		try {
			return globalThis.localStorage ?? null;
		} catch {
			return null;
		}
	},
	createWorker: typeof Worker === 'undefined' ? null : createWorker,
	openProject: () => {
		const p = get(currentProject);
		return p ? { metadata: { id: p.metadata.id }, phrases: p.phrases } : null;
	},
	processors: () => globalThis.navigator?.hardwareConcurrency,
	wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms))
});

/** The corrections scan of the open project (the "Corrections" tab). */
export const correctionsScan = createCorrectionsScan(proofreading, () => get(phrases));
