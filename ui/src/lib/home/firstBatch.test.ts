// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { estimateFirstBatch, firstBatchSize, measureGridFit, type WindowView } from './firstBatch';
import { FIRST_CARDS } from './listing';

const view = (width: number, height: number, uiScale = 1, homeScale = 1): WindowView => ({ width, height, uiScale, homeScale });

// A grid as the page lays it out in a 1280×720 window: the scroll area from 169 to 720 px, four
// columns, folder rows 218 px apart from 177 px; three rows show, the fourth starts below.
const scroll = { top: 169, bottom: 720 };
const rowsAt = (tops: number[], columns = 4, height = 201) => tops.flatMap((top) => Array.from({ length: columns }, () => ({ top, bottom: top + height })));
const laidOut = rowsAt([177, 395, 613, 831]);

describe('first batch of the grid', () => {
	it.each([
		// window, expected cards: the estimate covers every row that shows plus one more
		['1280×720, the layout above needs 16', view(1280, 720), 20],
		['1920×1080: six columns', view(1920, 1080), 36],
		['a narrow window keeps one column', view(640, 720), 5],
		['the interface zoom makes cards larger', view(1280, 720, 2), 3],
		['the home scale too: two columns', view(1280, 720, 1, 1.35), 8],
		['no size (no layout) falls back', view(0, 0), FIRST_CARDS],
		['a broken zoom falls back', view(1280, 720, Number.NaN), FIRST_CARDS]
	])('estimates %s', (_label, v, cards) => {
		expect(estimateFirstBatch(v)).toBe(cards);
	});

	it('estimates at least what the measured layout needs', () => {
		const fit = measureGridFit(view(1280, 720), scroll, laidOut)!;
		expect(estimateFirstBatch(view(1280, 720))).toBeGreaterThanOrEqual(fit.columns * (fit.rows + 1));
	});

	it.each([
		['four columns, three rows showing', laidOut, scroll, { columns: 4, rows: 3 }],
		['shorter card rows further down count at their pitch', rowsAt([177, 395]).concat(rowsAt([597, 799], 4, 186)), scroll, { columns: 4, rows: 3 }],
		['a row cut at the very bottom still shows', rowsAt([177, 395, 613]), { top: 169, bottom: 614 }, { columns: 4, rows: 3 }],
		['a grid under a section counts the whole scroll area', rowsAt([500, 718]), scroll, { columns: 4, rows: 3 }],
		['a scrolled grid too', rowsAt([-41, 177, 395]), scroll, { columns: 4, rows: 3 }],
		['a short listing of two rows still gives its pitch', rowsAt([177, 395], 3), scroll, { columns: 3, rows: 3 }]
	])('measures %s', (_label, cards, box, fit) => {
		expect(measureGridFit(view(1280, 720), box, cards)).toEqual({ view: view(1280, 720), ...fit });
	});

	it.each([
		['no card', []],
		['one row gives no pitch', rowsAt([177])],
		['boxes of a page with no layout', rowsAt([0, 0])]
	])('measures nothing from %s', (_label, cards) => {
		expect(measureGridFit(view(1280, 720), scroll, cards)).toBeNull();
	});

	it('sizes a showing from the last fit in the same window only', () => {
		const fit = measureGridFit(view(1280, 720), scroll, laidOut);
		expect(firstBatchSize(view(1280, 720), fit)).toBe(16);
		expect(firstBatchSize(view(1280, 720), null)).toBe(20);
		for (const other of [view(1281, 720), view(1280, 800), view(1280, 720, 1.25), view(1280, 720, 1, 1.2)])
			expect(firstBatchSize(other, fit)).toBe(estimateFirstBatch(other));
	});
});
