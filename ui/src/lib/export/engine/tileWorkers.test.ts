import { describe, expect, it } from 'vitest';
import { absoluteSources, loadedPageFonts } from './pageFonts';
import type { TileScene } from './tilePaint';
import { CANCELLED, paintTiles, type CaptureSurface, type TileRequest } from './tiles';
import { openTileWorkers, tileWorkerCount, type FromTileWorker, type ToTileWorker, type TileWorkerLike } from './tileWorkers';

const scene = { project: {}, phrases: [], trackVisibility: {}, appearance: {}, pixelsPerSecond: 400, totalDuration: 60 } as unknown as TileScene;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A worker answering each tile with one byte, the tile's index, after `delay` ms. */
class FakeWorker implements TileWorkerLike {
	onmessage: ((event: { data: FromTileWorker }) => void) | null = null;
	onerror: ((event: { message?: string }) => void) | null = null;
	terminated = false;
	painted: number[] = [];
	inFlight = 0;
	maxInFlight = 0;
	scenes: Extract<ToTileWorker, { type: 'scene' }>[] = [];
	constructor(private readonly o: { answer?: 'ready' | 'failed' | 'nothing'; delay?: (index: number) => number; crashAt?: number } = {}) {}

	postMessage(m: ToTileWorker): void {
		if (m.type === 'scene') {
			this.scenes.push(m);
			const answer = this.o.answer ?? 'ready';
			if (answer === 'nothing') return;
			setTimeout(() => this.onmessage?.({ data: answer === 'ready' ? { type: 'ready' } : { type: 'failed', message: 'police introuvable' } }), 0);
			return;
		}
		const index = m.tile.scrollX / 4096;
		this.inFlight++;
		this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
		setTimeout(() => {
			this.inFlight--;
			if (this.terminated) return;
			if (this.o.crashAt === index) {
				this.onerror?.({ message: 'out of memory' });
				return;
			}
			this.painted.push(index);
			this.onmessage?.({ data: { type: 'tile', id: m.id, pixels: Uint8ClampedArray.of(index) } });
		}, this.o.delay?.(index) ?? 1);
	}

	terminate(): void {
		this.terminated = true;
	}
}

/** A surface whose runs are painted by `workers` (through the real pool), else on the page. */
function surfaceWith(workers: FakeWorker[], readyTimeoutMs = 1000): CaptureSurface & { pagePainted: number[] } {
	const pagePainted: number[] = [];
	let next = 0;
	return {
		pagePainted,
		async extractTile(req: TileRequest) {
			pagePainted.push(req.scrollX / 4096);
			return Uint8ClampedArray.of(req.scrollX / 4096);
		},
		async openTilePainting() {
			const painters = await openTileWorkers(scene, [], workers.length, () => workers[next++] ?? null, readyTimeoutMs);
			if (!painters) return null;
			return {
				size: painters.size,
				extractTile: (req) =>
					painters.paint({ scrollX: req.scrollX, width: req.width, height: req.height, background: req.background, fill: req.background, density: req.density, copyPlainColumns: true }),
				close: () => painters.close()
			};
		},
		extractSidebarPixels: async () => null,
		getBandHeight: () => 100,
		getPixelsPerSecond: () => 400
	};
}

const geometry = (tiles: number) => ({ rangeStart: 0, rangeEnd: tiles * 4096 - 100, bandHeight: 100, backgroundColor: '#000' });

async function run(surface: CaptureSurface, tiles: number, cancelled: () => boolean = () => false) {
	const got: { index: number; width: number }[] = [];
	for await (const t of paintTiles(surface, geometry(tiles), 2, null, cancelled)) got.push({ index: t.pixels[0], width: t.width });
	return got;
}

describe('tile workers', () => {
	it('hands the tiles over in order however the workers finish, two per worker ahead, and stops the workers', async () => {
		// The second worker is slow on its tiles: later tiles come back first.
		const workers = [new FakeWorker({ delay: () => 1 }), new FakeWorker({ delay: (i) => (i % 2 ? 15 : 1) }), new FakeWorker({ delay: () => 4 })];
		const surface = surfaceWith(workers);
		const got = await run(surface, 11);
		expect(got.map((t) => t.index)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
		expect(got.map((t) => t.width)).toEqual([...Array(10).fill(4096), 3996]);
		expect(surface.pagePainted).toEqual([]);
		expect(workers.flatMap((w) => w.painted).sort((a, b) => a - b)).toEqual(got.map((t) => t.index));
		expect(workers.every((w) => w.terminated)).toBe(true);
		expect(workers.reduce((n, w) => n + w.maxInFlight, 0)).toBeLessThanOrEqual(6);
		expect(workers[0].scenes[0].scene).toBe(scene);
	});

	it.each([
		['no worker can be made', [] as FakeWorker[]],
		['the worker cannot load the fonts', [new FakeWorker({ answer: 'failed' })]],
		['the worker never answers', [new FakeWorker({ answer: 'nothing' })]]
	])('paints on the page when %s', async (_name, workers) => {
		const surface = surfaceWith(workers, 30);
		expect((await run(surface, 3)).map((t) => t.index)).toEqual([0, 1, 2]);
		expect(surface.pagePainted).toEqual([0, 1, 2]);
		expect(workers.every((w) => w.terminated)).toBe(true);
	});

	it('paints on the page when opening the painters fails', async () => {
		const surface = surfaceWith([]);
		surface.openTilePainting = () => Promise.reject(new Error('DataCloneError'));
		expect((await run(surface, 2)).map((t) => t.index)).toEqual([0, 1]);
		expect(surface.pagePainted).toEqual([0, 1]);
	});

	it('keeps the workers that load when another fails', async () => {
		const workers = [new FakeWorker({ answer: 'failed' }), new FakeWorker()];
		const surface = surfaceWith(workers);
		expect((await run(surface, 4)).map((t) => t.index)).toEqual([0, 1, 2, 3]);
		expect(workers[1].painted).toEqual([0, 1, 2, 3]);
		expect(surface.pagePainted).toEqual([]);
	});

	it('fails the run with the error of a worker that stops, and stops the others', async () => {
		const workers = [new FakeWorker({ crashAt: 2 })];
		const surface = surfaceWith(workers);
		await expect(run(surface, 6)).rejects.toThrow("Le peintre de tuiles s'est arrêté : out of memory");
		expect(workers[0].terminated).toBe(true);
	});

	it('stops between tiles on a cancel and stops the workers, leaving no rejection unhandled', async () => {
		const workers = [new FakeWorker({ delay: () => 3 }), new FakeWorker({ delay: () => 3 })];
		const surface = surfaceWith(workers);
		let handed = 0;
		const unhandled: unknown[] = [];
		const onUnhandled = (e: unknown) => unhandled.push(e);
		process.on('unhandledRejection', onUnhandled);
		try {
			const tiles = paintTiles(surface, geometry(20), 2, null, () => handed >= 2);
			await expect(
				(async () => {
					for await (const _t of tiles) handed++;
				})()
			).rejects.toThrow(CANCELLED);
			await wait(20);
		} finally {
			process.off('unhandledRejection', onUnhandled);
		}
		expect(handed).toBe(2);
		expect(workers.every((w) => w.terminated)).toBe(true);
		expect(workers.flatMap((w) => w.painted).length).toBeLessThan(20);
		expect(unhandled).toEqual([]);
	});

	it.each([
		[undefined, 1],
		[1, 1],
		[2, 1],
		[4, 3],
		[8, 3],
		[Number.NaN, 1]
	])('%s processors give %i workers', (processors, workers) => {
		expect(tileWorkerCount(processors)).toBe(workers);
	});
});

describe('page fonts for the workers', () => {
	it('makes the URLs of a src list absolute and keeps the formats', () => {
		const base = 'velmaris-app://localhost/_app/immutable/assets/0.css';
		expect(absoluteSources('url("/_app/a.woff2") format("woff2"), url(./b.woff) format("woff")', base)).toBe(
			'url("velmaris-app://localhost/_app/a.woff2") format("woff2"), url("velmaris-app://localhost/_app/immutable/assets/b.woff") format("woff")'
		);
		expect(absoluteSources("local('DM Mono'), url('c.ttf')", base)).toBe(`local('DM Mono'), url("velmaris-app://localhost/_app/immutable/assets/c.ttf")`);
	});

	it('lists the faces the page has loaded, once each, and no other', () => {
		const rule = (props: Record<string, string>) => ({ cssText: '@font-face { … }', style: { getPropertyValue: (n: string) => props[n] ?? '' } });
		const doc = {
			baseURI: 'velmaris-app://localhost/',
			fonts: [
				{ family: 'DM Mono', style: 'normal', weight: '400', stretch: 'normal', unicodeRange: 'U+0-10FFFF', status: 'loaded' },
				{ family: 'DM Mono', style: 'normal', weight: '500', stretch: 'normal', unicodeRange: 'U+0-10FFFF', status: 'unloaded' },
				{ family: 'Inter Variable', style: 'normal', weight: '100 900', stretch: 'normal', unicodeRange: 'U+0-FF, U+131', status: 'loaded' }
			],
			styleSheets: [
				{
					href: 'velmaris-app://localhost/_app/x.css',
					cssRules: [
						{ cssText: '.a { color: red }', style: { getPropertyValue: () => '' } },
						rule({ 'font-family': '"DM Mono"', src: 'url(/f/dm-400.woff2) format("woff2")', 'font-weight': '400' }),
						rule({ 'font-family': '"DM Mono"', src: 'url(/f/dm-400.woff2) format("woff2")', 'font-weight': 'normal' }),
						rule({ 'font-family': '"DM Mono"', src: 'url(/f/dm-500.woff2)', 'font-weight': '500' }),
						rule({ 'font-family': "'Inter Variable'", src: 'url(/f/inter.woff2)', 'font-weight': '100 900', 'unicode-range': 'U+0-ff, U+131' })
					]
				},
				{
					href: 'https://elsewhere/y.css',
					get cssRules(): never {
						throw new Error('SecurityError');
					}
				}
			]
		} as unknown as Document;
		expect(loadedPageFonts(doc)).toEqual([
			{ family: 'DM Mono', source: 'url("velmaris-app://localhost/f/dm-400.woff2") format("woff2")', descriptors: { style: 'normal', weight: '400', stretch: 'normal', unicodeRange: 'U+0-10FFFF' } },
			{ family: 'Inter Variable', source: 'url("velmaris-app://localhost/f/inter.woff2")', descriptors: { style: 'normal', weight: '100 900', stretch: 'normal', unicodeRange: 'U+0-ff, U+131' } }
		]);
	});
});
