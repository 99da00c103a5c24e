import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
	bandFontString,
	chunkWideText,
	createHiddenCanvas,
	effectiveBold,
	fitPhraseText,
	fontGeneration,
	formatEuros,
	handleFontsLoaded,
	measureFontExtents,
	measureText,
	onFontsChanged,
	parseEuroAmount,
	textIndexAtFraction,
	WIDTH_CACHE_CAPACITY,
	type TextMeasurer,
	testing as metricsTesting
} from './metrics';
import { builtInSigns } from '../document/signs';
import { roleLineCounts } from '../document/lineCounts';

function countingMeasurer(): TextMeasurer & { calls: number } {
	const m = {
		calls: 0,
		measure(text: string) {
			m.calls++;
			return { advance: text.length * 10, left: text.startsWith('j') ? 2 : -1, right: text.length * 10 + 3, ascent: 12, descent: 4 };
		}
	};
	return m;
}

beforeEach(() => metricsTesting.setTextMeasurer(countingMeasurer()));

describe('measuring', () => {
	it('width covers the left overhang and the right ink; results are cached', () => {
		const m = countingMeasurer();
		metricsTesting.setTextMeasurer(m);
		expect(measureText('jab', '400 16px x')).toEqual({ width: 2 + 33, inkLeft: 2 });
		expect(measureText('ab', '400 16px x')).toEqual({ width: 23, inkLeft: 0 });
		measureText('ab', '400 16px x');
		expect(m.calls).toBe(2);
		metricsTesting.setTextMeasurer({ measure: () => ({ advance: 0, left: 0, right: 0, ascent: 0, descent: 0 }) });
		expect(measureText('', 'f')).toEqual({ width: 1, inkLeft: 0 });
	});

	it('the width cache evicts in insertion order', () => {
		for (let i = 0; i < WIDTH_CACHE_CAPACITY + 5; i++) measureText(`t${i}`, 'f');
		expect(metricsTesting.cacheSizes().widths).toBe(WIDTH_CACHE_CAPACITY);
	});

	it('fonts finishing to load drop the caches, bump the generation and call listeners', () => {
		const m = countingMeasurer();
		metricsTesting.setTextMeasurer(m);
		measureText('a', 'f');
		measureFontExtents('f');
		const gen = fontGeneration();
		const listener = vi.fn();
		const off = onFontsChanged(listener);
		handleFontsLoaded();
		expect(fontGeneration()).toBe(gen + 1);
		expect(listener).toHaveBeenCalledTimes(1);
		expect(metricsTesting.cacheSizes()).toEqual({ widths: 0, extents: 0 });
		off();
		handleFontsLoaded();
		expect(listener).toHaveBeenCalledTimes(1);
	});

	it('the hidden canvas sits in the document out of sight and detaches', () => {
		const { canvas, detach } = createHiddenCanvas();
		expect(canvas.isConnected).toBe(true);
		expect(canvas.getAttribute('aria-hidden')).toBe('true');
		expect(canvas.getAttribute('style')).toBe(
			'position:fixed;left:-9999px;top:-9999px;width:0;height:0;opacity:0;pointer-events:none;'
		);
		expect([canvas.width, canvas.height]).toEqual([1, 1]);
		detach();
		expect(canvas.isConnected).toBe(false);
	});

	it('font strings and effective bold', () => {
		expect(bandFontString({ italic: true, bold: true, fontSize: 49, fontFamily: 'Arial, sans-serif' })).toBe('italic 800 49px Arial, sans-serif');
		expect(bandFontString({ fontSize: 12, fontFamily: 'serif' })).toBe('normal 400 12px serif');
		expect([effectiveBold(true, false), effectiveBold(false, true), effectiveBold(false, false)]).toEqual([true, true, false]);
	});
});

describe('fitting a line', () => {
	it('without fonts the baseline is at 50/64 of the box', () => {
		expect(fitPhraseText(64, [])).toEqual({ fontSize: 56, baselineY: 50, asc: 0, desc: 0 });
	});

	it('a box of 3 px or less uses a room of 1 px', () => {
		const line = fitPhraseText(3, ['f'], () => ({ asc: 2, desc: 2 }));
		expect(line.asc + line.desc).toBeCloseTo(1);
		expect(line.fontSize).toBeCloseTo(0.875 * 3 * 0.25);
	});

	it('tall accents push the baseline down and deep descenders up', () => {
		expect(fitPhraseText(64, ['f'], () => ({ asc: 55, desc: 2 })).baselineY).toBe(56);
		expect(fitPhraseText(64, ['f'], () => ({ asc: 10, desc: 20 })).baselineY).toBe(43);
		expect(fitPhraseText(64, ['a', 'b'], (f) => (f === 'a' ? { asc: 40, desc: 1 } : { asc: 1, desc: 30 }))).toMatchObject({ asc: 40 * (62 / 70), desc: 30 * (62 / 70) });
	});
});

describe('text index at a fraction', () => {
	const width = (t: string) => t.length;
	it.each([
		['ab', 0.5, 1],
		['ab', 0, 1],
		['ab', 1, 1],
		['abcd', 0.74, 3],
		['abcd', 0.375, 1],
		['a', 0.5, 1],
		['', 0.5, 0]
	])('%j at %s gives %s', (text, f, expected) => {
		expect(textIndexAtFraction(text, 'f', f, width)).toBe(expected);
	});

	it('falls back to i / length when the full width is 0', () => {
		expect(textIndexAtFraction('abcd', 'f', 0.5, () => 0)).toBe(2);
	});
});

describe('chunking wide text', () => {
	it('one chunk when it fits, else ceil(natural / max) chunks', () => {
		expect(chunkWideText('', 'f', 0, 10)).toEqual([]);
		expect(chunkWideText('abc', 'f', 30, 40).map((c) => c.text)).toEqual(['abc']);
		expect(chunkWideText('abcdefg', 'f', 70, 30).map((c) => c.text)).toEqual(['abc', 'def', 'g']);
	});
});

describe('signs, line counts and amounts', () => {
	it('the built-in signs in order', () => {
		expect(builtInSigns.map((s) => s.code)).toEqual(['BO', 'BF', 'inspiration', 'expiration', 'soupire', 'renifle', 'rire', 'pleurs']);
	});

	it('counts letters and digits of any script per role', () => {
		const counts = roleLineCounts([
			{ roleId: 'a', text: 'Ça va, 2 fois ? Привет' },
			{ roleId: 'a', text: 'x'.repeat(40) },
			{ roleId: null, text: 'ignoré' }
		]);
		expect(counts.get('a')).toEqual({ chars: 15 + 40, lines: 2 });
		expect(counts.size).toBe(1);
	});

	it.each([
		['12,5', 12.5],
		['12.5', 12.5],
		[' 3,456 ', 3.46],
		['', null],
		['  ', null],
		['-2', undefined],
		['abc', undefined]
	])('parses %j as %s', (text, expected) => {
		expect(parseEuroAmount(text)).toBe(expected);
	});

	it('formats amounts in French euros', () => {
		expect(formatEuros(1234.5).replace(/\s/g, ' ')).toBe('1 234,50 €');
	});
});
