import { describe, expect, it } from 'vitest';
import { emptyProgress, type ExportProgress } from './exportStores';
import {
	barFill,
	counterText,
	escapeAction,
	headerLine,
	notificationBody,
	openLocationLabel,
	pendingTileNumbers,
	remainingSec,
	remainingText,
	resultDurationText,
	resultLine,
	stepLabel,
	tileFooter,
	tileLayout,
	wheelZoom
} from './overlayModel';
import { knownDuration, viewerDurationText, viewerFileLabel } from './viewerModel';

const progress = (over: Partial<ExportProgress>): ExportProgress => ({ ...emptyProgress(), ...over });
const labels = { audioFormat: 'wav', quality: 'high', format: '16:9', fps: 60 };

describe('export overlay texts', () => {
	it.each([
		[{ kind: 'image' as const }, true, 'Rendu de la bande rythmo'],
		[{ kind: 'audio' as const }, true, "Encodage de l'audio"],
		[{ isDownscaling: true }, true, 'Pré-optimisation de la bande'],
		[{ isFinalizing: true }, true, 'Assemblage du fichier final'],
		[{ totalFrames: 100, prerenderTile: 4, prerenderTiles: 4 }, true, "Initialisation de l'encodage"],
		[{ totalFrames: 100, prerenderTile: 1, prerenderTiles: 4 }, true, 'Pré-rendu de la bande'],
		[{ totalFrames: 100, currentFrame: 5, totalChunks: 3, currentChunk: 2, prerenderTile: 2, prerenderTiles: 2 }, true, 'Encodage de la vidéo (2/3)']
	])('step of %o', (over, running, text) => {
		expect(stepLabel(progress(over), running)).toBe(text);
	});

	it('heads each kind and adds the file and loop details', () => {
		expect(headerLine(progress({ kind: 'audio' }), labels)).toBe('Export audio · WAV');
		expect(headerLine(progress({ kind: 'video', totalFiles: 3, currentFile: 2, currentLoopLabel: 'B2' }), labels)).toBe(
			'Export vidéo · 1080p HQ · 16∶9 · 60 fps · fichier 2/3 · boucle B2'
		);
	});

	it.each([
		// counter, bar
		[{ kind: 'image' as const, prerenderTile: 5, prerenderTiles: 12 }, 'tuile 5 / 12', 42],
		[{ kind: 'audio' as const, currentFrame: 65_000, totalFrames: 130_500 }, '1:05 / 2:10', 50],
		[{ kind: 'audio' as const }, '0:00 / 0:00', null],
		[{ kind: 'video' as const, currentFrame: 1234, totalFrames: 12_000 }, 'frame 1\u202f234 / 12\u202f000', 10],
		[{ isFinalizing: true, currentFrame: 5, totalFrames: 10 }, null, null],
		[{ isDownscaling: true, downscaleRatio: 0.256 }, null, 26]
	])('counter and bar of %o', (over, counter, bar) => {
		const p = progress(over);
		expect(counterText(p, true)).toBe(counter);
		expect(barFill(p, true)).toBe(bar);
	});

	it.each([
		// percent, elapsed s, running → remaining
		[50, 2.9, true, null],
		[1, 60, true, null],
		[50, 10, false, null],
		[25, 10, true, 30],
		[100, 10, true, 0]
	])('remaining time at %d %% after %d s', (percent, elapsed, running, expected) => {
		expect(remainingSec(percent, elapsed, running)).toBe(expected);
	});

	it.each([
		[null, false, 'Calcul…'],
		[30, false, '~30s restant'],
		[120, false, '~2m restant'],
		[125, false, '~2m 5s restant'],
		[125, true, 'Annulation…']
	])('remaining %s (cancelling %s) reads %s', (sec, cancelling, text) => {
		expect(remainingText(sec, cancelling)).toBe(text);
	});

	it.each([
		[59.4, '59 s'],
		// Rounded first: never "60 s" nor "1 min 60 s".
		[59.6, '1 min 0 s'],
		[119.5, '2 min 0 s'],
		[65.2, '1 min 5 s'],
		[Number.NaN, '0 s']
	])('result duration %d s reads %s', (sec, text) => {
		expect(resultDurationText(sec)).toBe(text);
	});

	it.each([
		['audio', [{ path: '/out/film.wav', durationSec: 90.4 }], 'film.wav · 1 min 30 s · WAV'],
		['audio', [{ path: '/out/film.wav', durationSec: 0 }], 'film.wav · WAV'],
		['video', [{ path: '/out/film.mp4', durationSec: 12 }], 'film.mp4 · 12 s · 1080p HQ'],
		['image', [{ path: '/out/bande.png' }], 'bande.png'],
		['image', [{ path: '/a.png' }, { path: '/b.png' }], '2 tuiles exportées'],
		['audio', [{ path: '/a.wav' }, { path: '/b.wav' }, { path: '/c.wav' }], '3 fichiers exportés']
	])('%s result line of %o', (kind, files, text) => {
		expect(resultLine(kind, files, labels)).toBe(text);
	});

	it.each([
		['image', ['/a.png', '/b.png'], '2 tuiles exportées'],
		['audio', ['/a.wav', '/b.wav'], '2 fichiers audio exportés'],
		['video', ['/a.mp4', '/b.mp4'], '2 vidéos exportées'],
		['audio', ['/out/film.wav'], 'film.wav'],
		['audio', [''], 'Fichier exporté']
	])('%s notification of %o', (kind, files, body) => {
		expect(notificationBody(kind, files)).toBe(body);
	});

	it.each([
		['linux', 'Ouvrir dans le dossier'],
		['macos', 'Ouvrir dans le Finder'],
		['windows', "Ouvrir dans l'Explorateur"],
		[null, "Ouvrir l'emplacement"]
	])('open-location label on %s', (platform, label) => {
		expect(openLocationLabel(platform)).toBe(label);
	});
});

describe('Escape in the export overlay', () => {
	const base = { view: 'running' as const, running: true, cancelRequested: false, playerFullscreen: false, linkDialogOpen: false, inTextField: false };
	it.each([
		[{}, 'cancel'],
		[{ cancelRequested: true }, null],
		[{ inTextField: true }, null],
		[{ view: 'done' as const, running: false }, 'close'],
		[{ view: 'failed' as const, running: false }, 'close'],
		[{ view: 'done' as const, running: false, playerFullscreen: true }, null],
		[{ view: 'done' as const, running: false, linkDialogOpen: true }, null],
		[{ view: 'cancelled' as const, running: false }, null]
	])('%o → %s', (over, action) => {
		expect(escapeAction({ ...base, ...over })).toBe(action);
	});
});

describe('tile viewer and image zoom', () => {
	// Tiles of 100 band pixels painted at density 2: canvases of 200 × 80.
	const tile = (index: number) => ({ index, startX: index * 100, width: 100, canvas: { width: 200, height: 80 } });

	it('fits the captured width or one tile height, whichever is tighter', () => {
		const tiles = [tile(0), tile(1), tile(2)];
		expect(tileLayout(tiles, { width: 600, height: 400 })).toEqual({
			scale: 2,
			tileHeight: 40,
			placements: [
				{ index: 0, left: 0, width: 200 },
				{ index: 1, left: 200, width: 200 },
				{ index: 2, left: 400, width: 200 }
			]
		});
		expect(tileLayout(tiles, { width: 600, height: 20 }).scale).toBe(0.5);
	});

	it('numbers the places of the tiles still to come', () => {
		expect(pendingTileNumbers(5, 12)).toEqual([6, 7, 8, 9, 10, 11, 12]);
		expect(pendingTileNumbers(3, 0)).toEqual([]);
		expect(tileFooter(5, 12, 'Mon Film')).toBe('TUILE 5/12 · Mon Film');
		expect(tileFooter(0, 0, 'Mon Film')).toBe('Mon Film');
	});

	it.each([
		[1, 100, 0.9],
		[1, -250, 1.25],
		[0.55, 500, 0.5],
		[3.9, -1000, 4]
	])('wheel from %d by %d gives %d', (zoom, delta, next) => {
		expect(wheelZoom(zoom, delta)).toBeCloseTo(next, 10);
	});
});

describe('exported file lists', () => {
	it.each([
		[{ path: '/out/film-b3.mp4', loopIndex: 2, loopLabel: 'B3' }, 'Boucle 03 · B3'],
		[{ path: '/out/film-x.mp4', loopIndex: 11, loopLabel: null }, 'Boucle 12'],
		[{ path: '/out/film.mp4', loopIndex: null }, 'film.mp4']
	])('%o is listed as %s', (file, label) => {
		expect(viewerFileLabel(file)).toBe(label);
	});

	it.each([
		[65, '01:05'],
		[0.4, '00:00'],
		[3599.6, '60:00'],
		[0, '--:--'],
		[null, '--:--'],
		[Number.POSITIVE_INFINITY, '--:--']
	])('%s s reads %s', (sec, text) => {
		expect(viewerDurationText(sec)).toBe(text);
	});

	it("takes the export's length, else the one the media told", () => {
		expect(knownDuration({ path: '/a', durationSec: 12 }, 30)).toBe(12);
		expect(knownDuration({ path: '/a', durationSec: 0 }, 30)).toBe(30);
		expect(knownDuration({ path: '/a' }, undefined)).toBeNull();
	});
});
