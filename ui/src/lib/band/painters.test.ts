import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { phrase, role, seg, trackAt } from '$lib/document/fixtures/builders';
import { clearMetricsCaches, createCanvasMeasurer, createFixedMeasurer, testing as metricsTesting } from './metrics';
import { createRecordingContext } from './testing/recordingContext';
import { bandView } from './testing/bandFixture';
import { paintContentFrame } from './frame';
import { paintGrid, paintRuler } from './painters';
import { paintPhrases, paintRoleBadges } from './paintPhrases';
import { loop, bookmark } from '$lib/document/fixtures/builders';

beforeEach(() => {
	metricsTesting.setTextMeasurer(createFixedMeasurer(0.5));
	clearMetricsCaches();
});
afterEach(() => {
	metricsTesting.setTextMeasurer(createCanvasMeasurer());
	clearMetricsCaches();
});

const roles = [role({ id: 'r1', name: 'Alice', color: '#ff0000' }), role({ id: 'r2', name: 'Bob', color: '#00ff00' })];

function texts(rec: ReturnType<typeof createRecordingContext>) {
	return rec.named('fillText').map((c) => c.args[0]);
}

describe('content frame', () => {
	it('paints its layers back to front in the fixed order', () => {
		const rec = createRecordingContext();
		const tile = { width: 10, height: 10 } as unknown as CanvasImageSource;
		const vm = bandView({
			roles,
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour' })],
			loops: [loop('l1', 4, 6, 1)],
			bookmarks: [bookmark('b1', 2)],
			showWaveform: true,
			waveformTiles: [{ canvas: tile, startTime: 0, durationSec: 30 }],
			marquee: { x: 10, y: 40, w: 50, h: 30 },
			range: { startSec: 1, endSec: 5 }
		});
		const order: string[] = [];
		paintContentFrame(rec.ctx, vm, '#0d0e14', (name) => {
			order.push(name);
			rec.setTag(name);
		});
		// Every step that draws something left calls behind it, in order.
		const drawn = [...new Set(rec.calls.filter((c) => /^(fill|stroke|drawImage|fillRect|strokeRect|fillText)/.test(c.name)).map((c) => c.tag))];
		expect(order).toEqual(['background', 'waveform', 'grid', 'rows', 'separators', 'markerGuides', 'phrases', 'badges', 'markerLabels', 'marquee', 'ruler', 'range']);
		expect(drawn).toEqual(order);
		expect(rec.named('drawImage')[0].tag).toBe('waveform');
	});
});

describe('damaged data', () => {
	it('leaves a failing layer out and draws the others', () => {
		const rec = createRecordingContext();
		const broken = { ...phrase({ id: 'x', roleId: 'r1', startTime: 1, endTime: 2, text: 'a' }), segments: null } as never;
		const good = phrase({ id: 'g', roleId: 'r1', trackId: 1, startTime: 1, endTime: 2, text: 'ok' });
		const vm = bandView({ roles, phrases: [broken, good], bookmarks: [bookmark('b', 1)] });
		(vm.layout.roleNameMap as Map<string, string>).get = () => {
			throw new Error('damaged');
		};
		const errors: unknown[] = [];
		const original = console.error;
		console.error = (...a: unknown[]) => errors.push(a[0]);
		try {
			expect(() => paintContentFrame(rec.ctx, vm)).not.toThrow();
		} finally {
			console.error = original;
		}
		expect(errors).toEqual(['[band] badges painter failed:']);
		expect(texts(rec)).toContain('ok');
		expect(rec.named('save').length).toBe(rec.named('restore').length);
	});
});

describe('phrases', () => {
	it.each([
		['all blank segments are hatched', [seg('  ', 0, 1), seg('', 1, 2)], [], true],
		['one non-blank segment draws only its slot', [seg(' ', 0, 1), seg('oui', 1, 2), seg('', 2, 4)], ['oui'], false]
	])('%s', (_name, segments, expected, hatched) => {
		const rec = createRecordingContext();
		const p = phrase({ id: 'p', roleId: 'r1', startTime: 0, endTime: 4, segments });
		const vm = bandView({ roles, phrases: [p], showRoleBadges: false });
		paintPhrases(rec.ctx, vm);
		expect(texts(rec)).toEqual(expected);
		expect(rec.named('clip').length > 0).toBe(hatched);
		if (!hatched) {
			// The slot of segment 1..2 s in a 4 s phrase: a quarter of the text area, from its quarter.
			const textW = 4 * 100 - 8;
			const translate = rec.named('translate')[0].args[0] as number;
			expect(rec.named('translate')).toHaveLength(1);
			expect(translate).toBeCloseTo(4 + textW / 4, 5);
		}
	});

	it('shows the dragged-to role colour and badge during a drag', () => {
		const rec = createRecordingContext();
		const p = phrase({ id: 'p', roleId: 'r1', trackId: 0, startTime: 2, endTime: 4, text: 'Salut' });
		const vm = bandView({
			roles,
			phrases: [p],
			cueDragState: new Map([['p', { visualStart: 3, visualEnd: 5, trackId: 1, roleId: 'r2' }]])
		});
		paintPhrases(rec.ctx, vm);
		paintRoleBadges(rec.ctx, vm);
		const text = rec.named('fillText').find((c) => c.args[0] === 'Salut')!;
		expect(text.fillStyle).toBe('rgba(0, 255, 0, 1)');
		const badge = rec.named('fillText').find((c) => c.args[0] === 'Bob')!;
		expect(badge).toBeDefined();
		// The badge ends 2 px left of the dragged start (3 s at 100 px/s), on the target row.
		const fill = rec.named('fill').find((c) => c.fillStyle === 'rgba(0, 255, 0, 1)');
		expect(fill).toBeDefined();
		const laneTop = vm.tracksTop + vm.layout.trackYOffsets[1] + vm.layout.phraseTopPadding;
		expect(rec.named('translate')[0].args[0]).toBe(3 * 100 + 4);
		expect(badge.args[2]).toBe(laneTop + 19 / 2);
		expect(badge.args[1] as number).toBeLessThan(300 - 2);
	});

	it('cuts a long role name with an ellipsis and leaves unnamed roles without a badge', () => {
		const rec = createRecordingContext();
		const long = role({ id: 'r3', name: 'Un nom de rôle beaucoup trop long pour un badge', color: '#123456' });
		const empty = role({ id: 'r4', name: '', color: '#123456' });
		const vm = bandView({
			roles: [long, empty],
			phrases: [
				phrase({ id: 'a', roleId: 'r3', startTime: 5, endTime: 6, text: 'x' }),
				phrase({ id: 'b', roleId: 'r4', trackId: 1, startTime: 5, endTime: 6, text: 'y' })
			]
		});
		paintRoleBadges(rec.ctx, vm);
		const badgeTexts = texts(rec);
		expect(badgeTexts).toHaveLength(1);
		expect(badgeTexts[0]).toMatch(/…$/);
		// 11 px at 0.5 em a character: at most 144 px of text with the ellipsis.
		expect((badgeTexts[0] as string).length * 5.5).toBeLessThanOrEqual(144);
	});

	it('draws a piece wider than 8,192 device pixels in chunks', () => {
		const rec = createRecordingContext();
		const text = 'a'.repeat(400);
		const p = phrase({ id: 'w', roleId: 'r1', startTime: 0, endTime: 600, text });
		const vm = bandView({ roles, phrases: [p], pps: 100, width: 1000, total: 700, showRoleBadges: false });
		paintPhrases(rec.ctx, vm);
		const drawn = texts(rec) as string[];
		expect(drawn.length).toBeGreaterThan(1);
		expect(drawn.join('')).toBe(text);
	});
});

describe('a viewport whose times are not numbers', () => {
	it('ends the grid and ruler loops instead of spinning on them', () => {
		const rec = createRecordingContext();
		let calls = 0;
		const ctx = new Proxy(rec.ctx, {
			get(target, key) {
				const v = Reflect.get(target, key);
				if (typeof v !== 'function') return v;
				return (...args: unknown[]) => {
					if (++calls > 100_000) throw new Error('the painter does not end');
					return v.apply(target, args);
				};
			}
		});
		const vm = bandView({ pps: 100, width: 400 });
		vm.vp.scrollOffset = NaN;
		vm.vp.visStart = NaN;
		paintGrid(ctx, vm);
		paintRuler(ctx, vm);
		expect(calls).toBeLessThan(100_000);
	});
});

describe('ruler', () => {
	function tickXs(pps: number) {
		const rec = createRecordingContext();
		const vm = bandView({ pps, width: 400 });
		paintRuler(rec.ctx, vm);
		// Frame ticks are the short strokes drawn first, from ruler height − 8 px.
		const moves = rec.named('moveTo').filter((c) => c.args[1] === vm.rulerHeight - 8);
		return { moves: moves.map((c) => c.args[0] as number), vm };
	}

	it.each([
		// 25 fps: 3 px per frame at 75 px/s, the line 1 px wide: ticks need 3 px.
		[75, true],
		[74, false],
		[2000, true]
	])('at %s px/s frame ticks shown: %s', (pps, shown) => {
		expect(tickXs(pps).moves.length > 0).toBe(shown);
	});

	it('leaves the major step to the major tick', () => {
		const { moves, vm } = tickXs(100);
		const step = vm.rulerConfig.majorStep;
		const majorX = Math.round(step * 100) + 0.5;
		expect(moves).not.toContain(majorX);
		expect(moves).toContain(Math.round(step * 100 + 4) + 0.5);
	});
});

describe('layout geometry', () => {
	it('"inline" markers give tracksTop = ruler height; "header" adds both bands', () => {
		const markers = { loops: [loop('l', 1, 2, 1)], bookmarks: [bookmark('b', 1)] };
		const inline = bandView({ ...markers, bandMarkerStyle: { placement: 'inline' } });
		const header = bandView({ ...markers, bandMarkerStyle: { placement: 'header' } });
		expect(inline.tracksTop).toBe(inline.rulerHeight);
		expect(inline.rulerHeight).toBe(24);
		expect(header.tracksTop).toBe(24 + 24 + 26);
	});

	it('puts hidden tracks at their offset without height and opens groups 12 px apart', () => {
		const vm = bandView({ tracks: [trackAt(0), trackAt(1), trackAt(2), trackAt(3)], hiddenTracks: new Set([1]), groupStarts: [0, 2, 4] });
		expect(vm.layout.trackYOffsets).toEqual([0, 56, 56 + 12, 56 + 12 + 56]);
	});
});
