// Take files on disk, only through the back end's take commands: they are written and deleted
// inside recordings/<projectId>/ and nowhere else, whatever path a take record names.
import { invoke, invokeRaw } from '../../ipc';
import contract from '../../ipc-contract.json';
import { prefixedSampleBytes, takeWavHeader } from './wav';

/**
 * The request body of the write: the JSON header line, then the WAV file, in one buffer (a Blob
 * body brings WebKitGTK's host down). Samples captured with room before them are sent in place.
 */
export function takeFileBody(projectId: string, takeId: string, samples: Float32Array, sampleRate: number): Uint8Array {
	const c = contract.writeTakeFile;
	const line = new TextEncoder().encode(JSON.stringify({ [c.projectId]: projectId, [c.takeId]: takeId }) + '\n');
	const header = takeWavHeader(samples.length, sampleRate);
	const prefix = new Uint8Array(line.length + header.length);
	prefix.set(line, 0);
	prefix.set(header, line.length);
	return prefixedSampleBytes(prefix, samples);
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
