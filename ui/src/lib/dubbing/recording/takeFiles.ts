// Take files on disk, only through the back end's take commands: they are written, set aside,
// brought back and deleted inside recordings/<projectId>/ and nowhere else, whatever path a take
// record names.
import { invoke, invokeRaw } from '../../ipc';
import contract from '../../ipc-contract.json';
import { PAGE_SAMPLES, TakeSamples } from './takeSamples';
import { prefixedSampleBytes, takeWavHeader } from './wav';

/**
 * Where a take goes in its project, sent with the first part of its file: the back end keeps it
 * beside the file until the file is in place, so a take the app stopped writing can be placed
 * when its project opens again.
 */
export interface TakePlacement {
	phraseId: string;
	roleId: string;
	anchorTime: number;
	source: 'adr' | 'continuous';
	trimStart: number;
	trimEnd: number;
	recordedAt: string;
}

function headerLine(projectId: string, takeId: string, part?: { offset: number; more: boolean }, placement?: TakePlacement): Uint8Array {
	const c = contract.writeTakeFile;
	const header: Record<string, unknown> = { [c.projectId]: projectId, [c.takeId]: takeId };
	if (part) Object.assign(header, { [c.offset]: part.offset, [c.more]: part.more });
	if (placement) header[c.take] = placement;
	return new TextEncoder().encode(JSON.stringify(header) + '\n');
}

function joined(a: Uint8Array, b: Uint8Array): Uint8Array {
	const out = new Uint8Array(a.length + b.length);
	out.set(a, 0);
	out.set(b, a.length);
	return out;
}

/**
 * The request body of the write in one buffer: the JSON header line, then the WAV file. Samples
 * made with room before them are sent in place.
 */
export function takeFileBody(projectId: string, takeId: string, samples: Float32Array, sampleRate: number, placement?: TakePlacement): Uint8Array {
	return prefixedSampleBytes(joined(headerLine(projectId, takeId, undefined, placement), takeWavHeader(samples.length, sampleRate)), samples);
}

/**
 * The request bodies of the write of a captured take, one after the other: the WAV file in parts
 * of at most `partSamples` samples, each with its header line (the part's offset in the file, and
 * whether more follow). A whole page goes up from its own buffer; shorter pieces (the cuts of a
 * split or of a stall) are gathered into one part, so no more than a part is ever copied. A take
 * that fits in one part is one body, as an array's is. The first body carries the placement.
 * (Each body is a buffer, never a Blob: WebKitGTK brings the host down when a request of its own
 * scheme carries a Blob body.)
 */
export function* takeFileParts(
	projectId: string,
	takeId: string,
	samples: TakeSamples,
	sampleRate: number,
	partSamples = PAGE_SAMPLES,
	placement?: TakePlacement
): Generator<Uint8Array> {
	const groups: Float32Array[][] = [];
	let count = partSamples;
	for (const piece of samples.pieces) {
		if (count + piece.length > partSamples) {
			groups.push([]);
			count = 0;
		}
		groups[groups.length - 1]!.push(piece);
		count += piece.length;
	}
	const header = takeWavHeader(samples.length, sampleRate);
	if (groups.length <= 1) {
		yield prefixedSampleBytes(joined(headerLine(projectId, takeId, undefined, placement), header), groups[0] ?? []);
		return;
	}
	let offset = 0;
	for (let i = 0; i < groups.length; i++) {
		const line = headerLine(projectId, takeId, { offset, more: i < groups.length - 1 }, i === 0 ? placement : undefined);
		const body = prefixedSampleBytes(i === 0 ? joined(line, header) : line, groups[i]!);
		offset += body.length - line.length;
		yield body;
	}
}

/** Writes `<data>/recordings/<projectId>/<takeId>.wav`; answers its path. */
export async function writeTakeWav(
	projectId: string,
	takeId: string,
	samples: Float32Array | TakeSamples,
	sampleRate: number,
	placement?: TakePlacement
): Promise<string> {
	const cmd = contract.writeTakeFile.cmd;
	if (samples instanceof Float32Array) return invokeRaw<string>(cmd, takeFileBody(projectId, takeId, samples, sampleRate, placement));
	let path: string | null = null;
	for (const body of takeFileParts(projectId, takeId, samples, sampleRate, PAGE_SAMPLES, placement)) path = await invokeRaw<string | null>(cmd, body);
	return path!;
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

/** Sets the files of deleted takes aside in the project's trash; answers how many were moved. */
export function trashTakeFiles(projectId: string, paths: readonly string[]): Promise<number> {
	const c = contract.trashTakeFiles;
	return invoke<number>(c.cmd, { [c.projectId]: projectId, [c.paths]: [...paths] });
}

/** Brings take files back from the project's trash (none is overwritten); answers how many came back. */
export function restoreTakeFiles(projectId: string, paths: readonly string[]): Promise<number> {
	const c = contract.restoreTakeFiles;
	return invoke<number>(c.cmd, { [c.projectId]: projectId, [c.paths]: [...paths] });
}

/** Removes for good the trash's files but those of `keepPaths`; answers how many went. */
export function purgeTakeTrash(projectId: string, keepPaths: readonly string[]): Promise<number> {
	const c = contract.purgeTakeTrash;
	return invoke<number>(c.cmd, { [c.projectId]: projectId, [c.keepPaths]: [...keepPaths] });
}

/** A take file the app stopped writing before it was put in place (see takeRecovery.ts). */
export interface TakePart {
	takeId: string;
	path: string;
	state: 'complete' | 'completable' | 'incomplete' | 'unreadable';
	bytes: number;
	sampleRate: number | null;
	samples: number | null;
	placement: unknown;
}

export function listTakeParts(projectId: string): Promise<TakePart[]> {
	const c = contract.listTakeParts;
	return invoke<TakePart[]>(c.cmd, { [c.projectId]: projectId });
}

/** Puts a whole part in place; answers the take file's path. */
export function recoverTakePart(projectId: string, takeId: string): Promise<string> {
	const c = contract.recoverTakePart;
	return invoke<string>(c.cmd, { [c.projectId]: projectId, [c.takeId]: takeId });
}

export function discardTakePart(projectId: string, takeId: string): Promise<boolean> {
	const c = contract.discardTakePart;
	return invoke<boolean>(c.cmd, { [c.projectId]: projectId, [c.takeId]: takeId });
}
