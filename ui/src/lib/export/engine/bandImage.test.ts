import { describe, expect, it } from 'vitest';
import { bookmark, loop } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { bandImageScale, bandImageSize, bandTileWidth, cutTiles, labelSpans } from './bandImage';
import { lightAppearance } from './engineHarness';
import { exportBandLayout, type Appearance } from './geometry';
import { exportProject, phrase } from './testProject';

describe('band image cuts', () => {
	it('keeps a 10,000 × 400 band at scale 1 in one image', () => {
		const scale = bandImageScale(10_000, 400, 1);
		expect(scale).toBe(1);
		expect(cutTiles(10_000, bandTileWidth(10_000, 400, scale), [])).toEqual([[0, 10_000]]);
	});

	it('raises a 30,000-pixel band to scale 4 and tiles of at most 3,000 pixels', () => {
		const scale = bandImageScale(30_000, 400, 2);
		expect(scale).toBe(4);
		const T = bandTileWidth(30_000, 400, scale);
		expect(T).toBe(3000);
		const tiles = cutTiles(30_000, T, []);
		expect(tiles).toHaveLength(10);
		expect(tiles.every(([a, b]) => b - a <= 3000)).toBe(true);
	});

	it.each([
		['moves a cut left out of a label', [[2900, 3100]] as [number, number][], 2900],
		['follows a chain of labels', [[2950, 3050], [2800, 2960]] as [number, number][], 2800],
		['keeps the cut when the free place is too far left', [[1400, 3100]] as [number, number][], 3000]
	])('%s', (_l, spans, firstCut) => {
		const tiles = cutTiles(9000, 3000, spans);
		expect(tiles[0]).toEqual([0, firstCut]);
		expect(tiles[tiles.length - 1][1]).toBe(9000);
	});
});

// At 100 px/s and a lane scale of 1 the chrome scale k is 1; a lane scale of 2 gives k = 1.75.
const appearanceAt = (laneScale: number, over: Record<string, unknown> = {}) =>
	({ ...lightAppearance(), previewLaneScale: laneScale, previewShowRoleBadge: false, ...over }) as Appearance;

/** Alice twice in one block on track 0 (2–3 s, 4–5 s), Bob on track 1 (6–7 s); a loop "Intro" 2–6 s; two bookmarks. */
function labelled(): ProjectDocument {
	const doc = exportProject();
	doc.phrases = [phrase('a1', 0, 'a', 2, 3), phrase('a2', 0, 'a', 4, 5), phrase('b1', 1, 'b', 6, 7)];
	doc.loops = [{ ...loop('l1', 2, 6, 1), label: 'Intro' }];
	doc.bookmarks = [bookmark('m1', 10, { label: 'Plan' }), bookmark('m2', 30, { label: '' })];
	return doc;
}

describe('label spans', () => {
	const fonts: string[] = [];
	// 10 px a character, whatever the font; the fonts asked are kept.
	const measure = (text: string, font: string) => (fonts.push(font), text.length * 10);
	const rounded = (spans: [number, number][]) => spans.map(([a, b]) => [Math.round(a * 1000) / 1000, Math.round(b * 1000) / 1000]).sort((x, y) => x[0] - y[0]);

	it.each([
		['role badges on the first phrase of each block', 1, { previewShowRoleBadge: true }, [[132, 198], [552, 598]]],
		['role badges on every phrase with "always"', 1, { previewShowRoleBadge: true, previewRoleBadgeMode: 'always' }, [[132, 198], [332, 398], [552, 598]]],
		['role badges at k = 1.75', 2, { previewShowRoleBadge: true }, [[118.5, 196.5], [538.5, 596.5]]],
		['a bookmark chip, none for an empty label', 1, { previewShowBookmarks: true }, [[1006, 1050.4]]],
		['a bookmark chip at k = 1.75', 2, { previewShowBookmarks: true }, [[1010.5, 1088.2]]],
		['a bookmark label in the "pro" mode', 1, { previewShowBookmarks: true, bandMarkerStyle: { mode: 'pro' } }, [[1010, 1050]]],
		['a loop: its two ends and its chip "B001 · Intro"', 1, { previewShowLoops: true }, [[199, 211], [206, 303.2], [589, 601]]],
		['a loop in the "pro" mode: its ends and its label left of the start', 1, { previewShowLoops: true, bandMarkerStyle: { mode: 'pro' } }, [[76, 186], [190, 210], [590, 610]]]
	])('%s', (_label, laneScale, over, expected) => {
		expect(rounded(labelSpans(labelled(), appearanceAt(laneScale, over), measure))).toEqual(expected);
	});

	it('leaves no badge out of a role name wider than 144 px, and measures it in semibold DM Mono', () => {
		fonts.length = 0;
		const doc = labelled();
		doc.roles[0].name = 'A'.repeat(20);
		doc.phrases = [doc.phrases[0]];
		expect(rounded(labelSpans(doc, appearanceAt(1, { previewShowRoleBadge: true }), measure))).toEqual([[38, 198]]);
		expect(fonts).toEqual(['600 11px "DM Mono", "Fira Mono", monospace']);
	});

	it('keeps a bookmark chip short of the next bookmark', () => {
		const doc = labelled();
		doc.bookmarks = [bookmark('m1', 10, { label: 'Plan' }), bookmark('m2', 10.3, { label: 'Plan' })];
		expect(rounded(labelSpans(doc, appearanceAt(1, { previewShowBookmarks: true }), measure))).toEqual([[1006, 1024], [1036, 1080.4]]);
	});

	it('puts a "pro" loop label right of a start closer than 126 px to the band start', () => {
		const doc = labelled();
		doc.loops = [{ ...loop('l1', 0.5, 6, 1), label: 'Intro' }];
		const spans = rounded(labelSpans(doc, appearanceAt(1, { previewShowLoops: true, bandMarkerStyle: { mode: 'pro' } }), measure));
		expect(spans).toContainEqual([64, 174]);
	});
});

describe('band image size', () => {
	const heightOf = (doc: ProjectDocument, a: Appearance) => Math.ceil(exportBandLayout(doc, { ...a, previewShowTrackNames: false }).totalContentHeight);
	function bandOf(seconds: number) {
		const doc = exportProject();
		doc.phrases = [];
		doc.timeline.totalDuration = seconds;
		doc.video.source!.duration = seconds;
		return doc;
	}

	it.each([
		[60, 1, 1, 1],
		[60, 2, 2, 1],
		// 6,000 px at ×3 is wider than one 12,000-px image.
		[60, 3, 3, 2],
		[130, 1, 4, 5],
		[130, 3, 4, 5],
		[340, 2, 4, 12]
	])('a %i-s band asked at ×%i is painted at ×%i in %i image(s)', (seconds, asked, scale, tileCount) => {
		const doc = bandOf(seconds);
		const a = appearanceAt(1);
		const H = heightOf(doc, a);
		expect(bandImageSize(doc, a, asked)).toEqual({ width: seconds * 100 * scale, height: H * scale, tileCount });
	});
});
