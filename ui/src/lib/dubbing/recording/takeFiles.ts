// Take files on disk, only through the back end's take commands: they are written and deleted
// inside recordings/<projectId>/ and nowhere else, whatever path a take record names.
import { invoke, invokeRaw } from '../../ipc';
import contract from '../../ipc-contract.json';
import { sampleBytes, takeWavHeader } from './wav';

// A Blob copies the bytes it is made from (the web view hands them to its blob store), so the
// samples go in as Blobs of 16 MiB one after the other: only one slice is ever held twice.
const SLICE_BYTES = 16 << 20;

/** The request body of the write: the JSON header line, then the WAV file. */
export function takeFileBody(projectId: string, takeId: string, samples: Float32Array, sampleRate: number): Blob {
	const c = contract.writeTakeFile;
	const header = JSON.stringify({ [c.projectId]: projectId, [c.takeId]: takeId }) + '\n';
	const bytes = sampleBytes(samples);
	const parts: BlobPart[] = [header, takeWavHeader(samples.length, sampleRate) as BlobPart];
	for (let at = 0; at < bytes.length; at += SLICE_BYTES) parts.push(new Blob([bytes.subarray(at, at + SLICE_BYTES) as BlobPart]));
	return new Blob(parts);
}

/** Writes `<data>/recordings/<projectId>/<takeId>.wav`; answers its path. */
export function writeTakeWav(projectId: string, takeId: string, samples: Float32Array, sampleRate: number): Promise<string> {
	return invokeRaw<string>(contract.writeTakeFile.cmd, takeFileBody(projectId, takeId, samples, sampleRate));
}

export async function takeFileExists(path: string): Promise<boolean> {
	try {
		return (await invoke<boolean>('plugin:fs|exists', { path })) === true;
	} catch {
		return false;
	}
}

/**
 * Removes the take's file when it lies in the project's recordings folder; answers whether a file
 * was removed (false when it is missing or lies elsewhere: that file is left alone).
 */
export function deleteTakeFile(projectId: string, path: string): Promise<boolean> {
	const c = contract.deleteTakeFile;
	return invoke<boolean>(c.cmd, { [c.projectId]: projectId, [c.path]: path });
}
