import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeDoc, phrase, role, trackAt } from '$lib/document/fixtures/builders';
import { clearMetricsCaches, createCanvasMeasurer, createFixedMeasurer, testing as metricsTesting } from './metrics';
import { createRecordingContext } from './testing/recordingContext';
import { paintExportPreviewFrame, referenceFrame, wrapTrackName } from './frame';

beforeEach(() => {
	metricsTesting.setTextMeasurer(createFixedMeasurer(0.5));
	clearMetricsCaches();
});
afterEach(() => {
	metricsTesting.setTextMeasurer(createCanvasMeasurer());
	clearMetricsCaches();
});

describe('export preview frame', () => {
	it('scales to the frame, converts its colours, draws the sidebar first and the playhead last', () => {
		const doc = makeDoc();
		doc.roles = [role({ id: 'r', name: 'Alice', color: '#ff0000' })];
		doc.timeline.tracks = [trackAt(0, { name: 'Alice' })];
		doc.timeline.totalDuration = 60;
		doc.phrases = [phrase({ id: 'p', roleId: 'r', startTime: 10, endTime: 12, text: 'Bonjour' })];
		const rec = createRecordingContext();
		const converted: string[] = [];
		paintExportPreviewFrame(rec.ctx, {
			project: doc,
			appearance: { previewTimelineBgColor: 'oklch(0.2 0 0)', previewPlayheadWidth: 4 },
			cssWidth: 960,
			time: 10,
			layout: { pixelsPerSecond: 200, sidebarWidth: 100, rulerHeight: 0, contentWidth: 60 * 200, height: 150 },
			toRgba: (c) => (converted.push(c), c.startsWith('oklch') ? 'rgba(10, 10, 10, 1)' : c)
		});
		expect(converted).toEqual(['oklch(0.2 0 0)', '#8b5cf6']);
		expect(rec.named('scale')[0].args).toEqual([0.5, 0.5]);
		expect(rec.calls[rec.calls.findIndex((c) => c.name === 'fillRect')].fillStyle).toBe('rgba(10, 10, 10, 1)');
		const texts = rec.named('fillText').map((c) => c.args[0]);
		expect(texts.indexOf('ALICE')).toBeLessThan(texts.indexOf('Bonjour'));
		const last = rec.named('fillRect').at(-1)!;
		// floor((1820 + 100) × 0.25) + 1 − 2 = 479
		expect(last.args).toEqual([479, 0, 4, 150]);
		expect(last.fillStyle).toBe('#8b5cf6');
		// The phrase at 10 s sits under the playhead: x = 0.25 × 1920 − 100 from the band's left.
		const translate = rec.named('translate').find((c) => c.args[0] !== 100)!;
		expect(translate.args[0]).toBeCloseTo(0.25 * 1920 - 100 + 4, 6);
	});

	it.each([
		['9:16', null, [1080, 1920]],
		['original', { width: 1280, height: 720 }, [1280, 720]],
		['original', null, [1920, 1080]],
		['weird', null, [1920, 1080]]
	])('aspect %s gives the reference frame %j', (aspect, video, expected) => {
		expect(referenceFrame(aspect, video)).toEqual(expected);
	});
});

describe('track names of the sidebar', () => {
	const measure = (t: string) => t.length * 10;
	it.each([
		['DOUBLAGE VF', 100, 3, ['DOUBLAGE', 'VF']],
		['ABCDEFGHIJKLMN', 50, 3, ['ABCDE', 'FGHIJ', 'KLMN']],
		['UN DEUX TROIS QUATRE', 60, 2, ['UN', 'DEUX…']]
	])('%s in %s px over %s lines', (name, width, lines, expected) => {
		expect(wrapTrackName(measure, name, width, lines)).toEqual(expected);
	});
});
