import { describe, expect, it } from 'vitest';
import { bookmark, loop, phrase, role, seg } from '$lib/document/fixtures/builders';
import { useFixedMeasurer } from './testing/fixedMeasurer';
import { createRecordingContext, type RecordedCall } from './testing/recordingContext';
import { bandView } from './testing/bandFixture';
import { exportTileInk } from './frame';
import { paintPhrases, paintRoleBadges, type InkRect } from './paintPhrases';

useFixedMeasurer();

const roles = [role({ id: 'r1', name: 'Alice', color: '#ff0000' }), role({ id: 'r2', name: 'Bernadette-Marie de la Tour', color: '#00ff00' })];

type Box = { x0: number; y0: number; x1: number; y1: number };

// Replays translate/scale/save/restore and answers the band-pixel box of every fill the two
// layers asked for (text boxes from the fixed measurer: 0.5 em a character, 0.8 em above the
// baseline, 0.2 em below; bold 10 % wider).
function drawnBoxes(calls: RecordedCall[]): Box[] {
	let m = { sx: 1, sy: 1, tx: 0, ty: 0 };
	const stack: (typeof m)[] = [];
	let path: [number, number][] = [];
	const at = (x: number, y: number): [number, number] => [m.tx + m.sx * x, m.ty + m.sy * y];
	const box = (pts: [number, number][]): Box => ({
		x0: Math.min(...pts.map((p) => p[0])),
		y0: Math.min(...pts.map((p) => p[1])),
		x1: Math.max(...pts.map((p) => p[0])),
		y1: Math.max(...pts.map((p) => p[1]))
	});
	const out: Box[] = [];
	for (const c of calls) {
		const a = c.args as number[];
		if (c.name === 'save') stack.push({ ...m });
		else if (c.name === 'restore') m = stack.pop() ?? m;
		else if (c.name === 'translate') m = { ...m, tx: m.tx + m.sx * a[0], ty: m.ty + m.sy * a[1] };
		else if (c.name === 'scale') m = { ...m, sx: m.sx * a[0], sy: m.sy * a[1] };
		else if (c.name === 'beginPath') path = [];
		else if (c.name === 'moveTo' || c.name === 'lineTo') path.push(at(a[0], a[1]));
		else if (c.name === 'arcTo') path.push(at(a[0], a[1]), at(a[2], a[3]));
		else if (c.name === 'fill' && path.length > 0) out.push(box(path));
		else if (c.name === 'fillRect') out.push(box([at(a[0], a[1]), at(a[0] + a[2], a[1] + a[3])]));
		else if (c.name === 'fillText') {
			const font = String(c.font);
			const size = Number(/(\d+(?:\.\d+)?)px/.exec(font)?.[1] ?? 16);
			const w = String(c.args[0]).length * size * 0.5 * (/\b(800|bold)\b/.test(font) ? 1.1 : 1);
			const y = Number(c.args[2]);
			// Badge text is centred on its line, phrase text sits on its baseline.
			const [top, bottom] = c.tag === 'badges' ? [y - size / 2, y + size / 2] : [y - 0.8 * size, y + 0.2 * size];
			out.push(box([at(Number(c.args[1]), top), at(Number(c.args[1]) + w, bottom)]));
		}
	}
	return out;
}

const inside = (b: Box, r: InkRect) => b.x0 >= r.x - 1e-6 && b.x1 <= r.x + r.w + 1e-6 && b.y0 >= r.y - 1e-6 && b.y1 <= r.y + r.h + 1e-6;

describe('export tile ink', () => {
	const styled = [seg('Bonjour ', 1, 2, { runs: [{ start: 0, end: 7, bold: true }] }), seg('tout le monde', 2, 3.5, { runs: [{ start: 0, end: 4, italic: true, underline: true }] })];
	const cases = [
		{ name: 'styled segments, badges of block openings', laneScale: 2, badgeMode: 'smart' as const },
		{ name: 'every badge, a long role name cut short', laneScale: 1, badgeMode: 'always' as const },
		{ name: 'wide lanes', laneScale: 4, badgeMode: 'always' as const }
	];
	it.each(cases)('bounds every fill of the phrase and badge layers: $name', ({ laneScale, badgeMode }) => {
		const vm = bandView({
			roles,
			laneScale,
			chromeScale: 1 + (laneScale - 1) * 0.75,
			roleBadgeMode: badgeMode,
			showTicks: false,
			phrases: [
				phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3.5, segments: styled }),
				phrase({ id: 'b', roleId: 'r2', trackId: 1, startTime: 0.5, endTime: 2, text: 'Ça va ?' }),
				phrase({ id: 'c', roleId: 'r2', trackId: 1, startTime: 4, endTime: 6, text: '' }),
				// Cut by the tile's right edge, and one whose badge alone reaches into the tile.
				phrase({ id: 'd', roleId: 'r1', startTime: 9, endTime: 12, text: 'au bord' }),
				phrase({ id: 'e', roleId: 'r2', startTime: 10.2, endTime: 11, text: 'dehors' })
			]
		});
		const rec = createRecordingContext();
		rec.setTag('phrases');
		paintPhrases(rec.ctx, vm);
		rec.setTag('badges');
		paintRoleBadges(rec.ctx, vm);
		const ink = exportTileInk(vm);
		expect(ink).not.toBeNull();
		const boxes = drawnBoxes(rec.calls);
		expect(boxes.length).toBeGreaterThan(5);
		const outside = boxes.filter((b) => !(ink as InkRect[]).some((r) => inside({ ...b, x0: Math.max(0, b.x0), x1: Math.min(vm.width, b.x1) }, r)));
		expect(outside).toEqual([]);
		// Nothing is counted twice over the whole width: the plain columns stay plain.
		const covered = (ink as InkRect[]).reduce((s, r) => s + r.w, 0);
		expect(covered).toBeLessThan(vm.width * 2);
	});

	it.each([
		['ticks', { showTicks: true }],
		['a shown loop in view', { showLoops: true, loops: [loop('l1', 1, 2, 1)] }],
		['a shown bookmark in view', { showBookmarks: true, bookmarks: [bookmark('b1', 2)] }]
	])('gives up on bounding it with %s', (_name, extra) => {
		const vm = bandView({ roles, phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 2, text: 'x' })], ...extra });
		expect(exportTileInk(vm)).toBeNull();
	});

	it('bounds a tile with markers hidden or out of view', () => {
		const vm = bandView({ roles, showTicks: false, showLoops: false, loops: [loop('l1', 1, 2, 1)], showBookmarks: true, bookmarks: [bookmark('b1', 500)] });
		expect(exportTileInk(vm)).toEqual([]);
	});
});
