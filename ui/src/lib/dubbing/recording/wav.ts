// The take's file: a 56-byte WAV header (IEEE float, mono, with a "fact" chunk) and the samples.
const HEADER_BYTES = 56;

function ascii(view: DataView, at: number, text: string): void {
	for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

/** The header of a file of `sampleCount` float samples. */
export function takeWavHeader(sampleCount: number, sampleRate: number): Uint8Array {
	const dataSize = sampleCount * 4;
	const bytes = new Uint8Array(HEADER_BYTES);
	const v = new DataView(bytes.buffer);
	ascii(v, 0, 'RIFF');
	v.setUint32(4, 48 + dataSize, true);
	ascii(v, 8, 'WAVE');
	ascii(v, 12, 'fmt ');
	v.setUint32(16, 16, true);
	v.setUint16(20, 3, true);
	v.setUint16(22, 1, true);
	v.setUint32(24, sampleRate, true);
	v.setUint32(28, sampleRate * 4, true);
	v.setUint16(32, 4, true);
	v.setUint16(34, 32, true);
	ascii(v, 36, 'fact');
	v.setUint32(40, 4, true);
	v.setUint32(44, sampleCount, true);
	ascii(v, 48, 'data');
	v.setUint32(52, dataSize, true);
	return bytes;
}

/** The sample bytes, little-endian, without copying them on a little-endian machine. */
function sampleBytes(samples: Float32Array): Uint8Array {
	if (littleEndian) return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
	const out = new Uint8Array(samples.length * 4);
	const v = new DataView(out.buffer);
	for (let i = 0; i < samples.length; i++) v.setFloat32(i * 4, samples[i], true);
	return out;
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** The whole file in one buffer (the writer sends the header and the samples without joining them). */
export function encodeTakeWav(samples: Float32Array, sampleRate: number): Uint8Array {
	const out = new Uint8Array(HEADER_BYTES + samples.length * 4);
	out.set(takeWavHeader(samples.length, sampleRate), 0);
	out.set(sampleBytes(samples), HEADER_BYTES);
	return out;
}

// Room kept before the samples of a capture page, in the same buffer, for the upload's header
// line and WAV header: a body that starts with the page is then that buffer itself, and the
// samples are not copied once more to be sent.
const UPLOAD_ROOM = 1024;
const roomy = new WeakSet<ArrayBufferLike>();

/** A zeroed sample array with the upload's room before it. */
export function samplesWithRoom(count: number): Float32Array {
	const buffer = new ArrayBuffer(UPLOAD_ROOM + count * 4);
	roomy.add(buffer);
	return new Float32Array(buffer, UPLOAD_ROOM, count);
}

/**
 * `prefix` then the samples' bytes: written into the room before the samples when they are one
 * run that starts where its buffer's room ends (no copy), else joined into a new buffer.
 */
export function prefixedSampleBytes(prefix: Uint8Array, samples: Float32Array | readonly Float32Array[]): Uint8Array {
	const runs = samples instanceof Float32Array ? [samples] : samples;
	const only = runs.length === 1 ? runs[0] : null;
	if (littleEndian && only && roomy.has(only.buffer) && only.byteOffset === UPLOAD_ROOM && prefix.length <= UPLOAD_ROOM) {
		const body = new Uint8Array(only.buffer, UPLOAD_ROOM - prefix.length, prefix.length + only.byteLength);
		body.set(prefix, 0);
		return body;
	}
	const body = new Uint8Array(prefix.length + runs.reduce((n, r) => n + r.byteLength, 0));
	body.set(prefix, 0);
	let at = prefix.length;
	for (const run of runs) {
		body.set(sampleBytes(run), at);
		at += run.byteLength;
	}
	return body;
}
