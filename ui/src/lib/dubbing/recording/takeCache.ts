// Decoded takes and their peaks, for the workspace's lanes and players. A late result of an older
// request for the same take is dropped.
import { assetUrl } from '../../export/overlay/assetUrl';
import { recordingPorts } from './ports';

export const PEAKS_PER_SECOND = 200;

const buffers = new Map<string, AudioBuffer>();
const peaks = new Map<string, Float32Array>();
const decoding = new Set<string>();
const failed = new Set<string>();
const requests = new Map<string, number>();
let context: AudioContext | null = null;

/** The largest absolute sample of each 1/200 s of the first channel. */
export function computePeaks(channel: Float32Array, duration: number): Float32Array {
	const slices = Math.max(1, Math.round(duration * PEAKS_PER_SECOND));
	const out = new Float32Array(slices);
	const per = channel.length / slices;
	for (let i = 0; i < slices; i++) {
		let max = 0;
		const end = Math.min(channel.length, Math.round((i + 1) * per));
		for (let k = Math.round(i * per); k < end; k++) {
			const v = Math.abs(channel[k]);
			if (v > max) max = v;
		}
		out[i] = max;
	}
	return out;
}

async function decode(takeId: string, path: string, request: number): Promise<void> {
	decoding.add(takeId);
	try {
		const response = await fetch(assetUrl(path));
		if (!response.ok) throw new Error(`HTTP ${response.status}`);
		const bytes = await response.arrayBuffer();
		context ??= recordingPorts().createAudioContext();
		const buffer = await context.decodeAudioData(bytes);
		if (requests.get(takeId) !== request) return;
		buffers.set(takeId, buffer);
		peaks.set(takeId, computePeaks(buffer.getChannelData(0), buffer.duration));
	} catch (err) {
		if (requests.get(takeId) !== request) return;
		failed.add(takeId);
		console.warn('[dubbing] décodage de prise échoué', takeId, err);
	} finally {
		if (requests.get(takeId) === request) decoding.delete(takeId);
	}
}

export function ensureTakeDecoded(takeId: string, path: string): void {
	if (buffers.has(takeId) || decoding.has(takeId) || failed.has(takeId)) return;
	const request = (requests.get(takeId) ?? 0) + 1;
	requests.set(takeId, request);
	void decode(takeId, path, request);
}

export function reloadTake(takeId: string, path: string): void {
	failed.delete(takeId);
	buffers.delete(takeId);
	peaks.delete(takeId);
	decoding.delete(takeId);
	ensureTakeDecoded(takeId, path);
}

export const takeBuffer = (takeId: string): AudioBuffer | null => buffers.get(takeId) ?? null;
export const takePeaks = (takeId: string): Float32Array | null => peaks.get(takeId) ?? null;
export const takeDecodeFailed = (takeId: string): boolean => failed.has(takeId);
export const takeDecoding = (takeId: string): boolean => decoding.has(takeId);

export function forgetTake(takeId: string): void {
	buffers.delete(takeId);
	peaks.delete(takeId);
	failed.delete(takeId);
	decoding.delete(takeId);
	requests.set(takeId, (requests.get(takeId) ?? 0) + 1);
}

export function clearTakeCache(): void {
	buffers.clear();
	peaks.clear();
	failed.clear();
	for (const id of [...requests.keys()]) if (!decoding.has(id)) requests.delete(id);
}
