// Hands a recorded take to the project: writes its file, then adds its record. A take that cannot
// be written waits in `pendingRetry`; one whose project went away meanwhile is dropped with its file.
import { get } from 'svelte/store';
import type { Take } from '../../document/types';
import { getProject } from '../../state/project';
import { addDubbingTake } from '../../state/dubbingOps';
import { currentEpoch, patchRecording, recordingState, type PendingTake } from './state';
import { recordingPorts } from './ports';
import { deleteTakeFile, writeTakeWav, type TakePlacement } from './takeFiles';
import { takeCache } from './takeCache.svelte';
import { takeWriteErrorText, TakeWriteFailed } from './writeErrors';

const openProjectId = (): string | null => getProject()?.metadata.id ?? null;

function queuePending(pending: PendingTake): void {
	recordingState.update((s) => ({ ...s, pendingRetry: [...s.pendingRetry, pending] }));
}

const rounded = (s: number): number => Math.round(s * 1000) / 1000;

function takeRecord(pending: PendingTake, id: string, filePath: string, recordedAt: string): Take {
	const take: Take = {
		id,
		phraseId: pending.phraseId,
		roleId: pending.roleId,
		filePath,
		anchorTime: pending.anchorTime,
		duration: pending.samples.length / pending.sampleRate,
		source: pending.source,
		offset: 0,
		gain: 1,
		recordedAt
	};
	if (pending.trimStart) take.trimStart = rounded(pending.trimStart);
	if (pending.trimEnd) take.trimEnd = rounded(pending.trimEnd);
	return take;
}

/** What places the take should the app stop before its file is in place. */
function placementOf(pending: PendingTake, recordedAt: string): TakePlacement {
	const { phraseId, roleId, anchorTime, source, trimStart, trimEnd } = takeRecord(pending, '', '', recordedAt);
	return { phraseId, roleId, anchorTime, source, trimStart: trimStart ?? 0, trimEnd: trimEnd ?? 0, recordedAt };
}

/**
 * Answers the record added, or null when the take was dropped or queued; a failed write sets
 * `writeError` and throws TakeWriteFailed.
 */
export async function saveTake(pending: PendingTake): Promise<Take | null> {
	const open = openProjectId();
	if (open !== null && open !== pending.projectId) {
		console.warn('[dubbing] prise abandonnée : elle appartient à un autre projet');
		return null;
	}
	if (open === null) {
		queuePending(pending);
		return null;
	}
	const ports = recordingPorts();
	const id = ports.randomId();
	const epoch = currentEpoch();
	const recordedAt = ports.isoNow();
	let path: string;
	try {
		path = await writeTakeWav(pending.projectId, id, pending.samples, pending.sampleRate, placementOf(pending, recordedAt));
	} catch (err) {
		console.error('[dubbing] écriture de la prise échouée', err);
		const text = takeWriteErrorText(err);
		if (currentEpoch() === epoch) {
			queuePending(pending);
			patchRecording({ writeError: text });
		}
		throw new TakeWriteFailed(text);
	}
	if (currentEpoch() !== epoch || openProjectId() !== pending.projectId) {
		console.warn('[dubbing] prise abandonnée : le projet a changé pendant son écriture');
		await deleteTakeFile(pending.projectId, path).catch((err) => console.warn('[dubbing] suppression du WAV orphelin échouée', err));
		return null;
	}
	const take = takeRecord(pending, id, path, recordedAt);
	// Its sound is at hand: the takes tab and the players need not read the file back.
	takeCache.seed(id, path, pending.samples, pending.sampleRate);
	addDubbingTake(take, true);
	return take;
}

/** Writes the waiting takes again; answers whether none of the open project still waits. */
export async function retryPendingTakes(): Promise<boolean> {
	const waiting = get(recordingState).pendingRetry;
	patchRecording({ pendingRetry: [], writeError: null });
	for (const pending of waiting) {
		const open = openProjectId();
		if (open !== null && pending.projectId !== open) {
			console.warn('[dubbing] prise en attente abandonnée : elle appartient à un autre projet');
			continue;
		}
		// A new failure queues the take again.
		await saveTake(pending).catch(() => undefined);
	}
	return !hasPendingTakesOf(openProjectId());
}

export function hasPendingTakesOf(projectId: string | null): boolean {
	return projectId !== null && get(recordingState).pendingRetry.some((p) => p.projectId === projectId);
}
