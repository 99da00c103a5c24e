// A 60-minute continuous take fed through the capture worklet's code faster than real time, then
// saved: the peak of the page's array buffers beside the take's sample bytes (goal under 1.5×),
// and the time from the stop to the take saved beside the same bytes sent once through the
// raw-body channel (goal under 1.2×). The host's side is a stand-in that reads the body and answers; the page is Node, not the
// web view, so the figures show what the page's own code holds and does, not WebKit's share.
import { get } from 'svelte/store';
import { buildProjectTemplate } from '../src/lib/document/template';
import { invokeRaw, RAW_IPC_BASE } from '../src/lib/ipc';
import { MicRecorder } from '../src/lib/dubbing/recording/micRecorder';
import { setRecordingPorts } from '../src/lib/dubbing/recording/ports';
import { saveTake } from '../src/lib/dubbing/recording/saveTake';
import { FakeCapture, FakeClock, RENDER_BLOCK } from '../src/lib/dubbing/recording/testing/fakeCapture';
import { currentProject } from '../src/lib/state/project';

const RATE = 48_000;
const SECONDS = 3600;

let peak = 0;
let sampling = true;
const sample = () => {
	if (sampling) peak = Math.max(peak, process.memoryUsage().arrayBuffers);
};

// The host's stand-in: reads the body as the transport does, 1 MiB at a time into a block of its
// own (one block for every request, as a JS allocation per request would add collections the
// host does not have), and answers a path; a part with more to come answers null.
const BLOCK = 1 << 20;
const block = new Uint8Array(BLOCK);
function installHost(): void {
	globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
		const url = String(input);
		if (!url.startsWith(RAW_IPC_BASE)) throw new Error(`unexpected ${url}`);
		const body = init?.body as Uint8Array;
		let sum = 0;
		for (let at = 0; at < body.length; at += BLOCK) {
			block.set(body.subarray(at, at + BLOCK));
			sum += block[0];
		}
		sample();
		const head = body.subarray(0, 256);
		const nl = head.indexOf(10);
		const more = nl > 0 && /"more":true/.test(new TextDecoder().decode(head.subarray(0, nl)));
		return new Response(JSON.stringify({ ok: more ? null : `/data/recordings/p1/take-${sum >= 0 ? 1 : 0}.wav` }), { status: 200 });
	}) as typeof fetch;
}

export async function run(): Promise<void> {
	const clock = new FakeClock();
	const capture = new FakeCapture(clock);
	const restore = setRecordingPorts({ ...capture.ports(), randomId: () => 'take-1' });
	installHost();
	const doc = buildProjectTemplate('Bench');
	doc.metadata.id = 'p1';
	currentProject.set(doc);
	// The baseline's bytes: as many as the take's, written before the take as its samples are, so
	// that both sends read memory written as long before. Held from here on, they are left out
	// of the take's figure with the rest of what the process held before it.
	const bytes = new Uint8Array(SECONDS * RATE * 4).fill(1);
	const base = process.memoryUsage().arrayBuffers;
	try {
		const recorder = new MicRecorder();
		await recorder.start(null);
		// One second of tone, fed again and again in render blocks, as the worklet posts them.
		const second = new Float32Array(RATE).map((_, i) => Math.sin(i / 10) * 0.3);
		for (let s = 0; s < SECONDS; s++) {
			capture.feed(second);
			if (s % 60 === 0) sample();
		}
		sample();
		// The channel's one-time set-up (the first request and answer of the process) is paid
		// here, outside both timings, so that neither the save nor its baseline carries it.
		await invokeRaw('write_take_file', new Uint8Array(1));
		// From the stop: what the recorder does to hand the take over is part of its save.
		const t0 = performance.now();
		const taken = await recorder.stop();
		sample();
		const sampleBytes = taken.samples.length * 4;
		if (sampleBytes !== bytes.length) throw new Error('the take is not an hour long');
		await saveTake({ phraseId: 'ph', roleId: 'r', samples: taken.samples, sampleRate: RATE, anchorTime: 0, source: 'continuous', trimStart: 0, trimEnd: 0, projectId: 'p1' });
		const save = performance.now() - t0;
		sample();
		const peakRatio = (peak - base) / sampleBytes;
		if (!get(currentProject)?.dubbing?.takes.length) throw new Error('the take was not added');

		sampling = false; // the baseline's send is not the take's
		const t1 = performance.now();
		await invokeRaw('write_take_file', bytes);
		const once = performance.now() - t1;
		console.log(`[takes] 60-min take: ${(sampleBytes / 1e6).toFixed(0)} MB of samples (${RENDER_BLOCK}-sample blocks); ` +
			`peak array buffers ${((peak - base) / 1e6).toFixed(0)} MB = ${peakRatio.toFixed(2)}× (goal < 1.5×)`);
		console.log(`[takes] stop and save ${save.toFixed(0)} ms beside one raw send of the same bytes ${once.toFixed(0)} ms = ${(save / once).toFixed(2)}× (goal < 1.2×)`);
	} finally {
		restore();
		currentProject.set(null);
	}
}
