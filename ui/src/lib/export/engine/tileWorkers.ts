// The export's tile painters in worker threads: each takes the run's scene once and paints the
// tiles it is given, so several tiles of one run are painted at once while the page stays free.
import type { FontSource } from './pageFonts';
import type { TilePaint, TileScene } from './tilePaint';

export type ToTileWorker = { type: 'scene'; scene: TileScene; fonts: FontSource[] } | { type: 'tile'; id: number; tile: TilePaint };

export type FromTileWorker =
	| { type: 'ready' }
	| { type: 'failed'; message: string }
	| { type: 'tile'; id: number; pixels: Uint8ClampedArray }
	| { type: 'error'; id: number; message: string };

/** What the pool needs of a worker (the browser's Worker, or a fake in tests). */
export interface TileWorkerLike {
	postMessage(message: ToTileWorker): void;
	terminate(): void;
	onmessage: ((event: { data: FromTileWorker }) => void) | null;
	onerror: ((event: { message?: string }) => void) | null;
}

export interface TilePainters {
	/** How many tiles are painted at once. */
	readonly size: number;
	paint(tile: TilePaint): Promise<Uint8ClampedArray>;
	/** Stops the workers; tiles still being painted are given up. */
	close(): void;
}

/** How long a worker may take to load and take its scene before it is given up. */
const READY_TIMEOUT_MS = 10_000;

// Each painter keeps canvases of about 75 MB at density 2: three of them, at most one per
// processor beside the page's own thread.
export function tileWorkerCount(processors: number | undefined): number {
	const n = typeof processors === 'number' && Number.isFinite(processors) ? Math.floor(processors) : 1;
	return Math.max(1, Math.min(3, n - 1));
}

function browserTileWorker(): TileWorkerLike | null {
	if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return null;
	return new Worker(new URL('./tile.worker.ts', import.meta.url), { type: 'module' }) as unknown as TileWorkerLike;
}

interface Pending {
	resolve(pixels: Uint8ClampedArray): void;
	reject(err: Error): void;
}

class Painter {
	readonly pending = new Map<number, Pending>();
	failure: Error | null = null;
	constructor(readonly worker: TileWorkerLike) {}

	fail(err: Error): void {
		this.failure ??= err;
		for (const p of this.pending.values()) p.reject(this.failure);
		this.pending.clear();
	}
}

/**
 * Starts `count` workers on `scene` with the page's `fonts`; answers once those that load are
 * ready, or null when none does (the caller then paints on the page).
 */
export async function openTileWorkers(
	scene: TileScene,
	fonts: FontSource[],
	count: number,
	create: () => TileWorkerLike | null = browserTileWorker,
	readyTimeoutMs = READY_TIMEOUT_MS
): Promise<TilePainters | null> {
	const started: Promise<Painter | null>[] = [];
	for (let i = 0; i < count; i++) {
		let worker: TileWorkerLike | null;
		try {
			worker = create();
		} catch {
			worker = null;
		}
		if (!worker) break;
		started.push(startPainter(worker, scene, fonts, readyTimeoutMs));
	}
	const painters = (await Promise.all(started)).filter((p): p is Painter => p !== null);
	if (painters.length === 0) return null;
	let nextId = 1;
	let closed = false;
	return {
		size: painters.length,
		paint(tile) {
			if (closed) return Promise.reject(new Error('Peintres de tuiles fermés'));
			const live = painters.filter((p) => !p.failure);
			if (live.length === 0) return Promise.reject(painters[0].failure!);
			const painter = live.reduce((a, b) => (b.pending.size < a.pending.size ? b : a));
			const id = nextId++;
			return new Promise<Uint8ClampedArray>((resolve, reject) => {
				painter.pending.set(id, { resolve, reject });
				painter.worker.postMessage({ type: 'tile', id, tile });
			});
		},
		close() {
			if (closed) return;
			closed = true;
			for (const p of painters) {
				p.fail(new Error('Peintres de tuiles fermés'));
				p.worker.terminate();
			}
		}
	};
}

function startPainter(worker: TileWorkerLike, scene: TileScene, fonts: FontSource[], readyTimeoutMs: number): Promise<Painter | null> {
	const painter = new Painter(worker);
	return new Promise((resolve) => {
		let ready = false;
		const giveUp = () => {
			worker.terminate();
			resolve(null);
		};
		const timer = setTimeout(giveUp, readyTimeoutMs);
		worker.onerror = (event) => {
			if (!ready) {
				clearTimeout(timer);
				giveUp();
				return;
			}
			painter.fail(new Error(`Le peintre de tuiles s'est arrêté${event?.message ? ` : ${event.message}` : ''}`));
		};
		worker.onmessage = ({ data }) => {
			if (data.type === 'ready') {
				if (ready) return;
				ready = true;
				clearTimeout(timer);
				resolve(painter);
				return;
			}
			if (data.type === 'failed') {
				if (ready) return;
				clearTimeout(timer);
				giveUp();
				return;
			}
			const waiting = painter.pending.get(data.id);
			if (!waiting) return;
			painter.pending.delete(data.id);
			if (data.type === 'tile') waiting.resolve(data.pixels);
			else waiting.reject(new Error(data.message));
		};
		try {
			worker.postMessage({ type: 'scene', scene, fonts });
		} catch {
			clearTimeout(timer);
			giveUp();
		}
	});
}
