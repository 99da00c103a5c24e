// The page side of a 1-GiB upload's "separation://upload-progress" events, into the real listeners,
// store and progress panel, with the longest gap between animation frames meanwhile:
// - as sent one per 8-KiB chunk (131,072 events, each in its own task as the host delivers them),
//   beside the same flood of events nobody listens to;
// - as sent at most one per 50 ms plus the last, over a 4-s upload, beside the same with no listener.
import { mount } from 'svelte';
import SeparationProgressPanel from '$lib/audio-jobs/SeparationProgressPanel.svelte';
import { listenToProgressEvents } from '$lib/audio-jobs/progressEvents';
import { separationProgress } from '$lib/audio-jobs/separationProgress';
import { deliver } from './ipcStub';

const TOTAL = 1024 ** 3;
const CHUNK = 8 * 1024;
const EVENTS = TOTAL / CHUNK;
const QUEUED = 2048;

interface Result {
	maxGapMs: number;
	frames: number;
	ms: number;
}

const PACED_MS = 50;
const PACED_UPLOAD_MS = 4000;

function measureFrames(): { stop: () => { maxGapMs: number; frames: number } } {
	let last = 0;
	let maxGap = 0;
	let frames = 0;
	let running = true;
	const tick = (now: number) => {
		if (!running) return;
		if (last) maxGap = Math.max(maxGap, now - last);
		last = now;
		frames++;
		requestAnimationFrame(tick);
	};
	requestAnimationFrame(tick);
	return {
		stop: () => {
			running = false;
			return { maxGapMs: maxGap, frames };
		}
	};
}

/** One event per 50 ms of a 4-s upload and the last one, then one frame more. */
function paced(event: string): Promise<Result> {
	return new Promise((resolve) => {
		const frames = measureFrames();
		const t0 = performance.now();
		const step = () => {
			const elapsed = performance.now() - t0;
			const bytesSent = Math.min(TOTAL, Math.floor((elapsed / PACED_UPLOAD_MS) * TOTAL));
			deliver(event, { bytesSent, totalBytes: TOTAL, percent: (bytesSent / TOTAL) * 100 });
			if (bytesSent < TOTAL) setTimeout(step, PACED_MS);
			else requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ...frames.stop(), ms: performance.now() - t0 })));
		};
		setTimeout(step, PACED_MS);
	});
}

function flood(event: string): Promise<Result> {
	return new Promise((resolve) => {
		const channel = new MessageChannel();
		let sent = 0;
		let done = 0;
		let frames: ReturnType<typeof measureFrames>;
		const post = () => {
			const until = Math.min(EVENTS, sent + QUEUED);
			for (; sent < until; sent++) channel.port2.postMessage(sent);
		};
		const t0 = performance.now();
		channel.port1.onmessage = (m) => {
			const i = (m.data as number) + 1;
			const bytesSent = Math.min(TOTAL, i * CHUNK);
			deliver(event, { bytesSent, totalBytes: TOTAL, percent: (bytesSent / TOTAL) * 100 });
			done++;
			if (done === EVENTS) {
				// Frames more, so the last update is painted inside the measure.
				requestAnimationFrame(() =>
					requestAnimationFrame(() => {
						channel.port1.close();
						resolve({ ...frames.stop(), ms: performance.now() - t0 });
					})
				);
			} else if (sent - done < QUEUED / 2) post();
		};
		requestAnimationFrame(() => {
			frames = measureFrames();
			post();
		});
	});
}

mount(SeparationProgressPanel, { target: document.getElementById('app')!, props: {} });

(window as unknown as { __separationProgressBench: () => Promise<unknown> }).__separationProgressBench = async () => {
	separationProgress.setLaunching(true);
	separationProgress.setLaunchPhase('uploading');
	separationProgress.setUploadProgress({ bytesSent: 0, totalBytes: 0, percent: 0 });
	listenToProgressEvents();
	await new Promise((r) => setTimeout(r, 300));
	const chunksBaseline = await flood('bench://nobody-listens');
	const chunks = await flood('separation://upload-progress');
	const shownAfterChunks = document.querySelector('[data-testid="separation-panel"]')?.textContent ?? '';
	separationProgress.setUploadProgress({ bytesSent: 0, totalBytes: 0, percent: 0 });
	// A shared machine adds its own stalls: the best of three rounds of each.
	const best = async (event: string) => {
		let r: Result | null = null;
		for (let i = 0; i < 3; i++) {
			const next = await paced(event);
			if (!r || next.maxGapMs < r.maxGapMs) r = next;
		}
		return r!;
	};
	const pacedBaseline = await best('bench://nobody-listens');
	const pacedRun = await best('separation://upload-progress');
	const shown = document.querySelector('[data-testid="separation-panel"]')?.textContent ?? '';
	return { events: EVENTS, chunksBaseline, chunks, pacedBaseline, paced: pacedRun, shownAfterChunks, shown };
};
