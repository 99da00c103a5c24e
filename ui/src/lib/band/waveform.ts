// The band's waveform as 30-second tiles of peaks: from the memory cache,
// the back end's disk cache, the cloud, or a local analysis; each tile
// rendered lazily into an image at the zoom and height it is shown at.
import { invoke as ipcInvoke, listen as ipcListen, type EventHandler, type UnlistenFn } from '$lib/ipc';
import { bandPorts } from './ports';
import type { WaveformTileImage } from './view';

export const TILE_DURATION_SEC = 30;
export const PEAKS_PER_SEC = 500;
const WINDOW_MARGIN_TILES = 2;
const RELEASE_MARGIN_TILES = 4;
const MAX_IMAGE_WIDTH = 4096;
const MAX_IMAGE_HEIGHT = 512;
const BATCH_SIZE = 8;
const BACKGROUND_DELAY_MS = 150;
const TAG = '[WaveformCanvasManager]';

export type WaveformKind = 'mix' | 'voice';

export interface WaveformSource {
	id: string;
	kind: WaveformKind;
	analyze?: { sourcePath: string; secondarySourcePath?: string | null } | null;
}

export type TileStatus = 'pending' | 'fetching' | 'ready';

export interface WaveformTile {
	status: TileStatus;
	peaks: Float32Array | null;
	canvas: HTMLCanvasElement | null;
	renderedPps: number;
	renderedHeight: number;
	renderedBgIsLight: boolean;
	renderedGain: number;
	actualDuration: number;
}

export function tileCount(totalDuration: number): number {
	return totalDuration > 0 && Number.isFinite(totalDuration) ? Math.ceil(totalDuration / TILE_DURATION_SEC) : 0;
}

export function isCloudSource(id: string): boolean {
	return id.startsWith('cloud:') || id.startsWith('cloud-voice:');
}

// ---------------------------------------------------------------- peaks in transit

export function decodePeaks(b64: string): Float32Array {
	const bin = atob(b64);
	const n = Math.floor(bin.length / 4);
	const view = new DataView(new ArrayBuffer(n * 4));
	for (let i = 0; i < n * 4; i++) view.setUint8(i, bin.charCodeAt(i));
	const out = new Float32Array(n);
	for (let i = 0; i < n; i++) out[i] = view.getFloat32(i * 4, true);
	return out;
}

export function encodePeaks(peaks: Float32Array): string {
	const view = new DataView(new ArrayBuffer(peaks.length * 4));
	peaks.forEach((p, i) => view.setFloat32(i * 4, p, true));
	let bin = '';
	const bytes = new Uint8Array(view.buffer);
	for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
	return btoa(bin);
}

// ---------------------------------------------------------------- memory cache

/** Peaks of at most `capacity` sources, the least recently used dropped first. */
export class PeaksCache {
	private readonly map = new Map<string, Map<number, Float32Array>>();
	constructor(private readonly capacity = 3) {}

	has(key: string, index: number): boolean {
		return this.map.get(key)?.has(index) ?? false;
	}

	get(key: string, index: number): Float32Array | undefined {
		const tiles = this.touch(key);
		return tiles?.get(index);
	}

	set(key: string, index: number, peaks: Float32Array): void {
		let tiles = this.touch(key);
		if (!tiles) {
			tiles = new Map();
			this.map.set(key, tiles);
			while (this.map.size > this.capacity) this.map.delete(this.map.keys().next().value as string);
		}
		tiles.set(index, peaks);
	}

	loadedIndices(key: string): number[] {
		return [...(this.map.get(key)?.keys() ?? [])];
	}

	evict(key: string): void {
		this.map.delete(key);
	}

	keys(): string[] {
		return [...this.map.keys()];
	}

	private touch(key: string): Map<number, Float32Array> | undefined {
		const tiles = this.map.get(key);
		if (tiles) {
			this.map.delete(key);
			this.map.set(key, tiles);
		}
		return tiles;
	}
}

export const sharedPeaksCache = new PeaksCache(3);

// ---------------------------------------------------------------- manager

export interface CacheInfo {
	sourcePath: string;
	tileDuration: number;
	peaksPerSec: number;
	totalTiles: number;
}

export interface WaveformDeps {
	invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
	listen: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
	downloadCloudWaveform: (projectId: string, sourceId: string, kind: WaveformKind) => Promise<boolean>;
	createCanvas: (width: number, height: number) => HTMLCanvasElement;
	requestFrame: (cb: () => void) => number;
	cancelFrame: (id: number) => void;
	setTimer: (cb: () => void, ms: number) => unknown;
	clearTimer: (id: unknown) => void;
	cache: PeaksCache;
}

function defaultDeps(): WaveformDeps {
	return {
		invoke: (cmd, args) => ipcInvoke(cmd, args),
		listen: (event, handler) => ipcListen(event, handler),
		downloadCloudWaveform: (p, s, k) => bandPorts.cloudWaveform.downloadCloudWaveform(p, s, k),
		createCanvas: (w, h) => {
			const c = document.createElement('canvas');
			c.width = w;
			c.height = h;
			return c;
		},
		requestFrame: (cb) => requestAnimationFrame(() => cb()),
		cancelFrame: (id) => cancelAnimationFrame(id),
		setTimer: (cb, ms) => setTimeout(cb, ms),
		clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
		cache: sharedPeaksCache
	};
}

function validInfo(info: unknown): info is CacheInfo {
	const i = info as CacheInfo | null;
	return !!i && typeof i === 'object' && typeof i.sourcePath === 'string' && typeof i.totalTiles === 'number';
}

export class WaveformCanvasManager {
	tiles: WaveformTile[] = [];
	totalTiles = 0;
	totalDuration = 0;
	bgIsLight = false;
	gain = 1;
	dpr = 1;
	cancelled = false;
	projectId = '';
	cacheKey = '';
	sourceId = '';
	kind: WaveformKind = 'mix';
	analyze: WaveformSource['analyze'] = null;
	renderedIdx = new Set<number>();
	gen = 0;
	private signature: string | null = null;
	private onUnavailable: (() => void) | null = null;
	private unavailableCalled = false;
	private cacheFaultHandled = false;
	private abort: { aborted: boolean; jobId: string | null; unlisten: UnlistenFn[] } | null = null;
	private backgroundTimer: unknown = null;
	private deferred = false;
	private deferredFrame: number | null = null;
	private readonly deps: WaveformDeps;

	constructor(
		private readonly invalidate: () => void,
		deps: Partial<WaveformDeps> = {}
	) {
		this.deps = { ...defaultDeps(), ...deps };
	}

	load(source: WaveformSource, projectId: string, totalDuration: number, gain: number, onSourceUnavailable?: (() => void) | null): void {
		const cacheKey = `${projectId}:${source.id}`;
		const signature = [cacheKey, source.kind, totalDuration, source.analyze ? 1 : 0].join('|');
		if (signature === this.signature && !this.cancelled) {
			this.onUnavailable = onSourceUnavailable ?? null;
			this.setGain(gain);
			return;
		}
		this.signature = signature;
		this.abortWork();
		this.cancelled = false;
		const gen = ++this.gen;
		this.totalDuration = totalDuration;
		this.totalTiles = tileCount(totalDuration);
		this.gain = gain;
		this.projectId = projectId;
		this.sourceId = source.id;
		this.kind = source.kind;
		this.analyze = source.analyze ?? null;
		this.onUnavailable = onSourceUnavailable ?? null;
		this.unavailableCalled = false;
		this.cacheFaultHandled = false;
		this.cacheKey = cacheKey;
		this.renderedIdx.clear();
		this.tiles = Array.from({ length: this.totalTiles }, (_, i) => ({
			status: 'pending' as TileStatus,
			peaks: null,
			canvas: null,
			renderedPps: 0,
			renderedHeight: 0,
			renderedBgIsLight: false,
			renderedGain: 0,
			actualDuration: Math.min(TILE_DURATION_SEC, totalDuration - i * TILE_DURATION_SEC)
		}));
		this.tiles.forEach((t, i) => {
			const peaks = this.deps.cache.get(cacheKey, i);
			if (peaks) {
				t.status = 'ready';
				t.peaks = peaks;
			}
		});
		if (this.tiles.every((t) => t.status === 'ready')) {
			this.invalidate();
			return;
		}
		this.deps
			.invoke<CacheInfo | null>('get_waveform_cache_info', { projectId, kind: this.kind })
			.then(
				(info) => {
					if (this.stale(gen)) return;
					if (!validInfo(info) || info.sourcePath !== source.id || info.tileDuration !== TILE_DURATION_SEC || info.peaksPerSec !== PEAKS_PER_SEC) {
						this.cacheMismatch(gen);
					} else {
						this.requestTiles(gen, this.missingBelow(info.totalTiles));
					}
				},
				(err) => {
					if (this.stale(gen)) return;
					console.error(`${TAG} get_waveform_cache_info failed:`, err);
					this.cacheMismatch(gen);
				}
			);
	}

	setBgIsLight(light: boolean): void {
		if (light === this.bgIsLight) return;
		this.bgIsLight = light;
		this.dropImages();
	}

	/**
	 * A new gain keeps the old images on screen: they are re-rendered one per
	 * frame by the staleness rule, so a slider drag never re-renders every
	 * tile at once.
	 */
	setGain(gain: number): void {
		if (!Number.isFinite(gain) || Math.abs(gain - this.gain) < 0.001) return;
		this.gain = gain;
		this.invalidate();
	}

	setDpr(dpr: number): void {
		if (!Number.isFinite(dpr) || dpr <= 0 || dpr === this.dpr) return;
		this.dpr = dpr;
		this.dropImages();
	}

	getReadyTiles(scrollOffset: number, viewportWidth: number, pixelsPerSecond: number, height: number): WaveformTileImage[] {
		if (this.tiles.length === 0 || !(pixelsPerSecond > 0)) return [];
		const tileW = TILE_DURATION_SEC * pixelsPerSecond;
		const lastIdx = this.tiles.length - 1;
		const first = Math.max(0, Math.floor(scrollOffset / tileW) - WINDOW_MARGIN_TILES);
		const last = Math.min(lastIdx, Math.ceil((scrollOffset + viewportWidth) / tileW) + WINDOW_MARGIN_TILES);
		const h = Math.min(MAX_IMAGE_HEIGHT, Math.max(1, Math.round(height * this.dpr)));
		let reRendered = false;
		for (let i = first; i <= last; i++) {
			const t = this.tiles[i];
			if (t.status !== 'ready' || !t.peaks || t.peaks.length === 0) continue;
			if (!t.canvas) {
				this.renderTile(i, t, pixelsPerSecond, h);
			} else if (this.isStale(t, pixelsPerSecond, h)) {
				if (!reRendered) {
					reRendered = true;
					this.renderTile(i, t, pixelsPerSecond, h);
				} else this.deferred = true;
			}
		}
		for (const i of [...this.renderedIdx]) {
			if (i < first - RELEASE_MARGIN_TILES || i > last + RELEASE_MARGIN_TILES) {
				this.tiles[i].canvas = null;
				this.renderedIdx.delete(i);
			}
		}
		const out: WaveformTileImage[] = [];
		for (const i of [...this.renderedIdx].sort((a, b) => a - b)) {
			const t = this.tiles[i];
			if (t.canvas) out.push({ canvas: t.canvas, startTime: i * TILE_DURATION_SEC, durationSec: t.actualDuration });
		}
		if (this.deferred && this.deferredFrame === null && !this.cancelled) {
			this.deferredFrame = this.deps.requestFrame(() => {
				this.deferredFrame = null;
				this.deferred = false;
				this.invalidate();
			});
		}
		return out;
	}

	/** Forgets the drawn waveform (a project without audio to draw), ready for the next `load`. */
	clear(): void {
		if (this.signature === null && this.tiles.length === 0) return;
		this.signature = null;
		this.gen++;
		this.abortWork();
		this.tiles = [];
		this.totalTiles = 0;
		this.renderedIdx.clear();
		this.invalidate();
	}

	destroy(): void {
		this.cancelled = true;
		this.signature = null;
		this.abortWork();
		this.tiles = [];
		this.renderedIdx.clear();
	}

	// ------------------------------------------------------------ loading

	private stale(gen: number): boolean {
		return this.cancelled || gen !== this.gen;
	}

	private missingBelow(infoTotal: number): number[] {
		const n = Math.min(Number.isFinite(infoTotal) ? infoTotal : 0, this.totalTiles);
		const out: number[] = [];
		for (let i = 0; i < n; i++) if (this.tiles[i].status !== 'ready') out.push(i);
		return out;
	}

	/** No usable disk cache: the cloud's peaks, or a local analysis that saves a new one. */
	private cacheMismatch(gen: number): void {
		if (isCloudSource(this.sourceId)) void this.loadFromCloud(gen);
		else if (this.analyze) void this.analyseLocally(gen);
	}

	private storePeaks(i: number, peaks: Float32Array): void {
		const t = this.tiles[i];
		if (!t) return;
		this.deps.cache.set(this.cacheKey, i, peaks);
		if (t.status === 'ready' && t.peaks) return;
		t.status = 'ready';
		t.peaks = peaks;
		t.canvas = null;
		this.renderedIdx.delete(i);
	}

	private requestTiles(gen: number, indices: number[]): void {
		const wanted = indices.filter((i) => this.tiles[i] && this.tiles[i].status !== 'ready');
		if (wanted.length === 0) {
			this.invalidate();
			return;
		}
		for (const i of wanted) this.tiles[i].status = 'fetching';
		this.deps
			.invoke<{ tiles: (string | null)[] }>('get_waveform_tiles', { projectId: this.projectId, tileIndices: wanted, kind: this.kind })
			.then(
				(answer) => {
					if (this.stale(gen)) return;
					this.storeAnswer(wanted, answer);
					for (const i of wanted) if (this.tiles[i].status === 'fetching') this.tiles[i].status = 'pending';
					this.invalidate();
					this.startBackground(gen);
				},
				(err) => {
					if (this.stale(gen)) return;
					console.error(`${TAG} get_waveform_tiles failed:`, err);
					for (const i of wanted) if (this.tiles[i].status === 'fetching') this.tiles[i].status = 'pending';
					this.tileReadFailed(gen);
				}
			);
	}

	/**
	 * A cache whose header reads but whose tiles do not (cut by a crash, a full
	 * disk, a broken copy) would fail every request for good: once per load it
	 * counts as a mismatch, so the peaks come again and are saved over it.
	 */
	private tileReadFailed(gen: number): void {
		if (!this.cacheFaultHandled && (isCloudSource(this.sourceId) || this.analyze)) {
			this.cacheFaultHandled = true;
			this.cacheMismatch(gen);
			return;
		}
		this.startBackground(gen);
	}

	private storeAnswer(indices: number[], answer: { tiles: (string | null)[] } | null | undefined): boolean {
		let any = false;
		const list = answer && Array.isArray(answer.tiles) ? answer.tiles : [];
		indices.forEach((idx, k) => {
			const b64 = list[k];
			if (typeof b64 !== 'string') return;
			try {
				this.storePeaks(idx, decodePeaks(b64));
				any = true;
			} catch (err) {
				console.error(`${TAG} tile ${idx} unreadable:`, err);
			}
		});
		return any;
	}

	private startBackground(gen: number): void {
		if (this.backgroundTimer !== null) return;
		this.backgroundTimer = this.deps.setTimer(() => void this.backgroundLoad(gen), BACKGROUND_DELAY_MS);
	}

	private async backgroundLoad(gen: number): Promise<void> {
		const pending = this.tiles.map((t, i) => (t.status === 'pending' ? i : -1)).filter((i) => i >= 0);
		for (let at = 0; at < pending.length; at += BATCH_SIZE) {
			if (this.stale(gen)) return;
			const batch = pending.slice(at, at + BATCH_SIZE).filter((i) => this.tiles[i].status === 'pending');
			if (batch.length === 0) continue;
			try {
				const answer = await this.deps.invoke<{ tiles: (string | null)[] }>('get_waveform_tiles', {
					projectId: this.projectId,
					tileIndices: batch,
					kind: this.kind
				});
				if (this.stale(gen)) return;
				if (this.storeAnswer(batch, answer)) this.invalidate();
			} catch (err) {
				if (this.stale(gen)) return;
				console.error(`${TAG} background batch failed:`, err);
				if (!this.cacheFaultHandled && (isCloudSource(this.sourceId) || this.analyze)) {
					this.cacheFaultHandled = true;
					this.cacheMismatch(gen);
					return;
				}
			}
			await new Promise<void>((r) => this.deps.setTimer(r, 0));
		}
	}

	private async loadFromCloud(gen: number): Promise<void> {
		const kind: WaveformKind = this.sourceId.startsWith('cloud-voice:') ? 'voice' : 'mix';
		let available = false;
		try {
			const fetched = await this.deps.downloadCloudWaveform(this.projectId, this.sourceId, kind);
			if (this.stale(gen)) return;
			if (fetched) {
				const info = await this.deps.invoke<CacheInfo | null>('get_waveform_cache_info', { projectId: this.projectId, kind });
				if (this.stale(gen)) return;
				if (validInfo(info) && info.sourcePath === this.sourceId) {
					available = true;
					this.requestTiles(gen, this.missingBelow(info.totalTiles));
				}
			}
		} catch (err) {
			if (this.stale(gen)) return;
			console.warn(`${TAG} peaks cloud indisponibles:`, err);
		}
		if (!available && kind === 'voice' && !this.unavailableCalled) {
			this.unavailableCalled = true;
			this.onUnavailable?.();
		}
	}

	private async analyseLocally(gen: number): Promise<void> {
		const analyze = this.analyze;
		if (!analyze) return;
		const work = { aborted: false, jobId: null as string | null, unlisten: [] as UnlistenFn[] };
		this.abort = work;
		for (const t of this.tiles) if (t.status === 'pending') t.status = 'fetching';
		const stop = () => {
			for (const u of work.unlisten.splice(0)) u();
		};
		const ours = (p: { jobId?: string } | null | undefined) => !!p && work.jobId !== null && p.jobId === work.jobId;
		try {
			work.unlisten.push(
				await this.deps.listen<{ jobId: string; tileIndex: number; peaksB64: string }>('waveform:tile', (e) => {
					if (work.aborted || !ours(e.payload)) return;
					try {
						this.storePeaks(e.payload.tileIndex, decodePeaks(e.payload.peaksB64));
					} catch (err) {
						console.error(`${TAG} tile ${e.payload.tileIndex} unreadable:`, err);
						return;
					}
					this.invalidate();
				}),
				await this.deps.listen<{ jobId: string }>('waveform:complete', (e) => {
					if (work.aborted || !ours(e.payload)) return;
					stop();
					this.completeAnalysis(work);
				}),
				await this.deps.listen<{ jobId: string; message: string }>('waveform:error', (e) => {
					if (!ours(e.payload)) return;
					stop();
					if (!work.aborted) console.error(TAG, e.payload.message);
				})
			);
		} catch (err) {
			stop();
			console.error(TAG, err);
			return;
		}
		if (work.aborted) {
			stop();
			return;
		}
		try {
			const jobId = await this.deps.invoke<string>('proxy_start_waveform_extraction', {
				args: {
					sourcePath: analyze.sourcePath,
					secondarySourcePath: analyze.secondarySourcePath ?? null,
					tileDurationSec: TILE_DURATION_SEC,
					peaksPerSec: PEAKS_PER_SEC
				}
			});
			work.jobId = jobId;
			if (work.aborted || this.stale(gen)) {
				stop();
				this.deps.invoke('proxy_cancel_waveform_extraction', { jobId }).catch(() => {});
			}
		} catch (err) {
			stop();
			if (!work.aborted) console.error(`${TAG} Failed to start extraction:`, err);
		}
	}

	private completeAnalysis(work: { aborted: boolean }): void {
		if (this.abort === work) this.abort = null;
		// Tiles the analysis sent nothing for (all of them for a video without sound) are empty,
		// and kept as such: opening the source again draws nothing without a new analysis.
		this.tiles.forEach((t, i) => {
			if (t.status !== 'ready') this.storePeaks(i, t.peaks ?? new Float32Array(0));
		});
		const payload = {
			sourcePath: this.sourceId,
			tileDuration: TILE_DURATION_SEC,
			peaksPerSec: PEAKS_PER_SEC,
			tiles: this.tiles.map((t) => (t.peaks && t.peaks.length > 0 ? encodePeaks(t.peaks) : ''))
		};
		this.deps.invoke('save_waveform_cache', { projectId: this.projectId, kind: this.kind, payload }).catch((err) => {
			console.error(`${TAG} save_waveform_cache failed:`, err);
		});
		this.invalidate();
	}

	private abortWork(): void {
		const work = this.abort;
		if (work) {
			work.aborted = true;
			for (const u of work.unlisten.splice(0)) u();
			if (work.jobId !== null) this.deps.invoke('proxy_cancel_waveform_extraction', { jobId: work.jobId }).catch(() => {});
			this.abort = null;
		}
		if (this.backgroundTimer !== null) this.deps.clearTimer(this.backgroundTimer);
		this.backgroundTimer = null;
		if (this.deferredFrame !== null) this.deps.cancelFrame(this.deferredFrame);
		this.deferredFrame = null;
		this.deferred = false;
	}

	// ------------------------------------------------------------ images

	private dropImages(): void {
		for (const i of this.renderedIdx) this.tiles[i].canvas = null;
		this.renderedIdx.clear();
		this.invalidate();
	}

	private isStale(t: WaveformTile, pps: number, h: number): boolean {
		return (
			Math.abs(pps - t.renderedPps) > 0.1 * t.renderedPps ||
			Math.abs(h - t.renderedHeight) > 2 ||
			t.renderedBgIsLight !== this.bgIsLight ||
			Math.abs(this.gain - t.renderedGain) > 0.001
		);
	}

	private renderTile(i: number, t: WaveformTile, pps: number, h: number): void {
		const peaks = t.peaks as Float32Array;
		const w = Math.max(1, Math.round(t.actualDuration * pps));
		const W = Math.min(MAX_IMAGE_WIDTH, Math.max(1, Math.round(w * this.dpr)));
		const use = Math.max(Math.min(200, peaks.length), Math.min(W, peaks.length));
		let canvas: HTMLCanvasElement;
		try {
			canvas = this.deps.createCanvas(W, h);
			const ctx = canvas.getContext('2d');
			if (ctx) renderPeaks(ctx, peaks, use, W, h, this.gain, this.bgIsLight);
		} catch (err) {
			// The band is drawn without this tile rather than not at all.
			console.error(`${TAG} tile ${i} image failed:`, err);
			return;
		}
		t.canvas = canvas;
		t.renderedPps = pps;
		t.renderedHeight = h;
		t.renderedBgIsLight = this.bgIsLight;
		t.renderedGain = this.gain;
		this.renderedIdx.add(i);
	}
}

/** A closed shape symmetric around the middle line, normalised to the tile's own largest peak. */
export function renderPeaks(
	ctx: CanvasRenderingContext2D,
	peaks: Float32Array,
	use: number,
	W: number,
	h: number,
	gain: number,
	light: boolean
): void {
	const n = Math.min(use, peaks.length);
	if (n <= 0) return;
	const samples = new Float32Array(n);
	let max = 0;
	for (let i = 0; i < n; i++) {
		const v = Math.abs(peaks[Math.floor((i / n) * peaks.length)]);
		samples[i] = v;
		if (v > max) max = v;
	}
	const factor = max > 0 ? 1 / max : 1;
	const m = h / 2;
	ctx.beginPath();
	ctx.moveTo(0, m);
	for (let i = 0; i < n; i++) ctx.lineTo((i / n) * W, m - samples[i] * factor * gain * m);
	for (let i = n - 1; i >= 0; i--) ctx.lineTo((i / n) * W, m + samples[i] * factor * gain * m);
	ctx.closePath();
	const g = ctx.createLinearGradient(0, 0, 0, h);
	const [edge, mid] = light ? ['rgba(40, 30, 70, 0.06)', 'rgba(40, 30, 70, 0.18)'] : ['rgba(212, 210, 224, 0.04)', 'rgba(212, 210, 224, 0.14)'];
	g.addColorStop(0, edge);
	g.addColorStop(0.5, mid);
	g.addColorStop(1, edge);
	ctx.fillStyle = g;
	ctx.fill();
}
