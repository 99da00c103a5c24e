// Decoded takes and their peaks, for the workspace's lanes and players. `revision` moves whenever
// a take's buffer or failure changes, so what reads it redraws without asking again. A take just
// recorded is put in from its captured samples: its file is known to be there and is not read
// back. A late result of an older request for the same take is dropped.
import { assetUrl } from '../../export/overlay/assetUrl';
import { recordingPorts } from './ports';
import { TakeSamples } from './takeSamples';

const PEAKS_PER_SECOND = 200;

/** The largest absolute sample of each 1/200 s of one channel, given as its pieces in order. */
function peaksOf(pieces: readonly Float32Array[], length: number, duration: number): Float32Array {
	const slices = Math.max(1, Math.round(duration * PEAKS_PER_SECOND));
	const out = new Float32Array(slices);
	const per = length / slices;
	let piece = 0;
	let base = 0;
	for (let i = 0; i < slices; i++) {
		let max = 0;
		const end = Math.min(length, Math.round((i + 1) * per));
		for (let k = Math.round(i * per); k < end; k++) {
			while (k >= base + pieces[piece].length) base += pieces[piece++].length;
			const v = Math.abs(pieces[piece][k - base]);
			if (v > max) max = v;
		}
		out[i] = max;
	}
	return out;
}

class TakeCache {
	/** Moves whenever a take was decoded, failed, or was put in from its samples. */
	revision = $state(0);
	readonly #buffers = new Map<string, AudioBuffer>();
	readonly #peaks = new Map<string, Float32Array>();
	readonly #decoding = new Set<string>();
	readonly #failed = new Set<string>();
	readonly #requests = new Map<string, number>();
	/** Files this cache saw written: they are there, no need to ask. */
	readonly #written = new Map<string, string>();
	#context: AudioContext | null = null;

	async #decode(takeId: string, path: string, request: number): Promise<void> {
		this.#decoding.add(takeId);
		try {
			const response = await fetch(assetUrl(path));
			if (!response.ok) throw new Error(`HTTP ${response.status}`);
			const bytes = await response.arrayBuffer();
			this.#context ??= recordingPorts().createAudioContext();
			const buffer = await this.#context.decodeAudioData(bytes);
			if (this.#requests.get(takeId) !== request) return;
			this.#buffers.set(takeId, buffer);
			this.#peaks.set(takeId, peaksOf([buffer.getChannelData(0)], buffer.length, buffer.duration));
		} catch (err) {
			if (this.#requests.get(takeId) !== request) return;
			this.#failed.add(takeId);
			console.warn('[dubbing] décodage de prise échoué', takeId, err);
		} finally {
			if (this.#requests.get(takeId) === request) {
				this.#decoding.delete(takeId);
				this.revision += 1;
			}
		}
	}

	ensureDecoded(takeId: string, path: string): void {
		if (this.#buffers.has(takeId) || this.#decoding.has(takeId) || this.#failed.has(takeId)) return;
		const request = (this.#requests.get(takeId) ?? 0) + 1;
		this.#requests.set(takeId, request);
		void this.#decode(takeId, path, request);
	}

	reload(takeId: string, path: string): void {
		this.#failed.delete(takeId);
		this.#buffers.delete(takeId);
		this.#peaks.delete(takeId);
		this.#decoding.delete(takeId);
		this.#written.delete(takeId);
		this.ensureDecoded(takeId, path);
	}

	/**
	 * A take just written from these samples: its peaks and buffer come from them. Without Web
	 * Audio only the peaks are kept, and the buffer is decoded from the file when it is played.
	 */
	seed(takeId: string, path: string, samples: Float32Array | TakeSamples, sampleRate: number): void {
		const pieces = samples instanceof TakeSamples ? samples.pieces : [samples];
		const duration = samples.length / sampleRate;
		this.#requests.set(takeId, (this.#requests.get(takeId) ?? 0) + 1);
		this.#decoding.delete(takeId);
		this.#failed.delete(takeId);
		this.#written.set(takeId, path);
		this.#peaks.set(takeId, peaksOf(pieces, samples.length, duration));
		try {
			const buffer = recordingPorts().createAudioBuffer({ numberOfChannels: 1, length: Math.max(1, samples.length), sampleRate });
			let at = 0;
			for (const piece of pieces) {
				buffer.copyToChannel(piece as Float32Array<ArrayBuffer>, 0, at);
				at += piece.length;
			}
			this.#buffers.set(takeId, buffer);
		} catch (err) {
			console.warn('[dubbing] prise gardée sans tampon audio', takeId, err);
		}
		this.revision += 1;
	}

	/** The file was written by this session and not forgotten since. */
	written(path: string): boolean {
		for (const known of this.#written.values()) if (known === path) return true;
		return false;
	}

	buffer = (takeId: string): AudioBuffer | null => this.#buffers.get(takeId) ?? null;
	peaks = (takeId: string): Float32Array | null => this.#peaks.get(takeId) ?? null;
	failed = (takeId: string): boolean => this.#failed.has(takeId);
	decoding = (takeId: string): boolean => this.#decoding.has(takeId);

	forget(takeId: string): void {
		this.#buffers.delete(takeId);
		this.#peaks.delete(takeId);
		this.#failed.delete(takeId);
		this.#decoding.delete(takeId);
		this.#written.delete(takeId);
		this.#requests.set(takeId, (this.#requests.get(takeId) ?? 0) + 1);
	}

	clear(): void {
		this.#buffers.clear();
		this.#peaks.clear();
		this.#failed.clear();
		this.#written.clear();
		for (const id of [...this.#requests.keys()]) if (!this.#decoding.has(id)) this.#requests.delete(id);
	}
}

/** The recorder's one cache, shared by the workspace's lanes, players and takes tab. */
export const takeCache = new TakeCache();
