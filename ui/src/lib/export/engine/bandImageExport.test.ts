// The band image export as it runs: the files and folders it writes, the pixels it hands the
// canvas, its cancel and its failures. The capture surface, the canvas and the disk are fakes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import type { ProjectDocument } from '../../document/types';
import { bandImageSize, exportBandImage, type BandImageOptions } from './bandImage';
import { lightAppearance } from './engineHarness';
import { testing as portsTesting } from './fonts';
import { globalExportSettings, testing as settingsTesting } from '../exportSettings';
import { exportProject } from './testProject';
import type { CaptureSurface, TileRequest } from './tiles';

/** "#0d0e14" fully opaque, as one little-endian RGBA word. */
const BACKGROUND = 0xff140e0d;

/** A band of `seconds` at 100 px/s: 60 s is one image, 130 s five tiles of 3,000 px, 340 s twelve. */
function band(seconds: number): ProjectDocument {
	const doc = exportProject();
	doc.timeline.totalDuration = seconds;
	doc.video.source!.duration = seconds;
	return doc;
}
const appearance = () => ({ ...lightAppearance(), previewLaneScale: 1 });

let disk: { dirs: Set<string>; files: string[]; failWrite: number | null };
let encodes: boolean;
let painted: Array<{ width: number; height: number; data: Uint8ClampedArray }>;

beforeEach(() => {
	disk = { dirs: new Set(['/out']), files: [], failWrite: null };
	encodes = true;
	painted = [];
	// The folder chosen last, without a write of the settings file.
	globalExportSettings.update((s) => ({ ...s, lastOutputFolder: '/out' }));
	portsTesting.replaceFontsReady(async () => undefined);
	mockIPC((cmd, args) => {
		if (cmd === 'plugin:fs|exists') return disk.dirs.has(args.path);
		if (cmd === 'plugin:fs|mkdir') return void disk.dirs.add(args.path);
		if (cmd === 'plugin:fs|write_file') {
			if (disk.files.length + 1 === disk.failWrite) throw 'Espace disque insuffisant';
			return void disk.files.push(args.path);
		}
		return null;
	});
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((() => ({
		createImageData: (width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
		putImageData: (image: { width: number; height: number; data: Uint8ClampedArray }) => void painted.push(image),
		// The band's text measure shares the canvas: 6 px a character.
		measureText: (text: string) => ({ width: text.length * 6 })
	})) as never);
	vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (done: BlobCallback) {
		done(encodes ? new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])]) : null);
	});
});
afterEach(() => {
	clearMocks();
	portsTesting.reset();
	settingsTesting.reset();
	vi.restoreAllMocks();
});

/** Paints the band's background, or nothing at all for a transparent export. */
function surface(): CaptureSurface & { asked: TileRequest[] } {
	const asked: TileRequest[] = [];
	return {
		asked,
		async extractTile(req) {
			asked.push(req);
			const pixels = new Uint8Array(req.width * req.density * req.height * req.density * 4);
			if (!req.transparent) new Uint32Array(pixels.buffer).fill(BACKGROUND);
			return pixels;
		},
		extractSidebarPixels: async () => null,
		getBandHeight: () => 28,
		getPixelsPerSecond: () => 100
	};
}

const run = (doc: ProjectDocument, options: BandImageOptions = {}, s: CaptureSurface = surface()) => exportBandImage(doc, appearance(), options, s);

describe('band image files', () => {
	it('writes a band that fits one canvas as "{base}-bande-rezeru.png" in the output folder', async () => {
		const progress: number[][] = [];
		const res = await run(band(60), { pngScale: 2, onProgress: (d, t) => progress.push([d, t]) });
		expect(res).toEqual({ files: [{ path: '/out/mon-film-bande-rezeru.png', loopLabel: null, loopIndex: null, durationSec: 0 }], directory: '/out' });
		expect(progress).toEqual([[0, 1], [1, 1]]);
		expect(mockCalls().some((c) => c.cmd === 'plugin:fs|mkdir')).toBe(false);
		expect(painted[0].width).toBe(6000 * 2);
	});

	it('names twelve tiles part-01 to part-12, and a second export of the band goes into "-tiles-2"', async () => {
		const doc = band(340);
		expect(bandImageSize(doc, appearance(), 3).tileCount).toBe(12);
		const first = await run(doc);
		expect(first?.directory).toBe('/out/mon-film-bande-rythmo-tiles');
		expect(first?.files.map((f) => f.path.slice(first.directory.length + 1))).toEqual(
			Array.from({ length: 12 }, (_v, i) => `mon-film-bande-rythmo-part-${String(i + 1).padStart(2, '0')}.png`)
		);
		const second = await run(doc);
		expect(second?.directory).toBe('/out/mon-film-bande-rythmo-tiles-2');
		expect(second?.files[0].path).toBe('/out/mon-film-bande-rythmo-tiles-2/mon-film-bande-rythmo-part-01.png');
	});

	it('paints each tile at the raised scale, one after the other across the band', async () => {
		const s = surface();
		await run(band(130), { pngScale: 1 }, s);
		expect(s.asked.map((r) => [r.scrollX, r.width, r.density])).toEqual([0, 3000, 6000, 9000, 12000].map((x) => [x, x < 12000 ? 3000 : 1000, 4]));
		expect(painted.map((p) => p.width)).toEqual([12000, 12000, 12000, 12000, 4000]);
	});

	it.each([
		['a transparent export leaves the background alpha at 0', true, 0],
		['an opaque export keeps the background', false, 255]
	])('%s', async (_label, pngTransparent, alpha) => {
		const s = surface();
		await run(band(60), { pngTransparent }, s);
		expect(s.asked[0]).toMatchObject({ transparent: pngTransparent, background: '#0d0e14', job: null });
		const { width, height, data } = painted[0];
		const corners = [0, width - 1, (height - 1) * width, height * width - 1].map((px) => data[px * 4 + 3]);
		expect(corners).toEqual([alpha, alpha, alpha, alpha]);
	});

	it("paints the project's own band colour", async () => {
		const doc = band(60);
		doc.export = { ...doc.export, previewTimelineBgColor: '#ffffff' };
		const s = surface();
		await run(doc, {}, s);
		expect(s.asked[0].background).toBe('#ffffff');
	});
});

describe('band image cancel and failures', () => {
	it.each([
		['before the third tile', (_asked: number, written: number) => written >= 2, 2],
		['while the third tile is painted', (asked: number) => asked >= 3, 3]
	])('a cancel %s keeps the two tiles already written', async (_label, cancelWhen, asked) => {
		const s = surface();
		const res = await run(band(130), { cancelled: () => cancelWhen(s.asked.length, disk.files.length) }, s);
		expect(s.asked).toHaveLength(asked);
		expect(disk.files).toHaveLength(2);
		expect(res?.files.map((f) => f.path)).toEqual(disk.files);
		expect(res?.directory).toBe('/out/mon-film-bande-rythmo-tiles');
		expect(mockCalls().some((c) => c.cmd === 'plugin:fs|remove')).toBe(false);
	});

	it('answers nothing when cancelled before the first tile', async () => {
		expect(await run(band(60), { cancelled: () => true })).toBeUndefined();
		expect(disk.files).toEqual([]);
	});

	it.each([
		['a canvas that cannot be encoded', () => (encodes = false), 'Impossible de générer le PNG de la bande rythmo.', 0],
		['a write failing at the third tile', () => (disk.failWrite = 3), 'Espace disque insuffisant\n2 fichiers déjà exportés restent dans /out/mon-film-bande-rythmo-tiles', 2]
	])('%s fails with its text and keeps what was written', async (_label, fault, message, kept) => {
		fault();
		await expect(run(band(130))).rejects.toThrow(message);
		expect(disk.files).toHaveLength(kept);
	});

	it('refuses a folder that is gone', async () => {
		disk.dirs.clear();
		await expect(run(band(60))).rejects.toThrow("Le dossier de destination n'existe plus : /out. Choisissez-en un autre avant d'exporter.");
	});
});
