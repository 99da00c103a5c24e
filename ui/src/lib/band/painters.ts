// The band's painters that draw no text of the phrases: waveform tiles, grid,
// rows, separators, ruler, range, marquee and playhead. Each reads only its
// view model, so the exports call them with their own viewport and scale.
import { rulerLabel, shade, roundRectPath, rgba, FALLBACK_COLOR } from './geometry';
import type { BandView } from './view';

type Ctx = CanvasRenderingContext2D;

export const MONO_FAMILIES = '"DM Mono", "Fira Mono", monospace';

export function paintWaveformTiles(ctx: Ctx, vm: BandView): void {
	if (!vm.showWaveform || vm.waveformHeight <= 0) return;
	const pps = vm.vp.pixelsPerSecond;
	for (const tile of vm.waveformTiles) {
		const x = vm.vp.timeToX(tile.startTime);
		const w = tile.durationSec * pps;
		if (x + w < 0 || x > vm.width) continue;
		ctx.drawImage(tile.canvas, x, vm.waveformTop, w, vm.waveformHeight);
	}
}

export function paintGrid(ctx: Ctx, vm: BandView): void {
	const step = vm.rulerConfig.majorStep;
	const pps = vm.vp.pixelsPerSecond;
	if (!vm.showTicks || !(step * pps > 0)) return;
	const light = vm.theme.bgIsLight;
	ctx.strokeStyle = shade(light, 0.08, 0.07);
	ctx.lineWidth = 1;
	ctx.beginPath();
	for (let t = Math.ceil(vm.vp.visStart / step) * step; ; t += step) {
		const x = vm.vp.timeToX(t);
		if (!(x <= vm.width)) break; // also ends on a time that is not a number
		const px = Math.round(x) + 0.5;
		ctx.moveTo(px, vm.rulerHeight);
		ctx.lineTo(px, vm.height);
	}
	ctx.stroke();
}

/** Visible tracks in order, each with its row top and height. */
export function visibleRows(vm: BandView): { index: number; top: number; height: number }[] {
	const rows: { index: number; top: number; height: number }[] = [];
	const l = vm.layout;
	l.trackYOffsets.forEach((offset, i) => {
		if (vm.layoutHiddenTrackIndices.has(i)) return;
		rows.push({ index: i, top: vm.tracksTop + offset, height: l.laneCountPerTrack[i] * l.laneHeight });
	});
	return rows;
}

export function paintTrackRows(ctx: Ctx, vm: BandView): void {
	const light = vm.theme.bgIsLight;
	const rows = visibleRows(vm);
	const lineColor = shade(light, 0.08, 0.07);
	ctx.fillStyle = shade(light, 0.025, 0.022);
	rows.forEach((r, n) => {
		if (n % 2 === 0) ctx.fillRect(0, r.top, vm.width, r.height);
	});
	const tint = vm.activeTrackTint;
	if (tint) {
		const r = rows.find((row) => row.index === tint.trackIndex);
		if (r) {
			const top = Math.round(r.top);
			const bottom = Math.round(r.top + r.height);
			ctx.fillStyle = tint.fill;
			ctx.fillRect(0, top, vm.width, bottom - top);
			ctx.fillStyle = tint.line;
			ctx.fillRect(0, top, vm.width, 1);
			ctx.fillRect(0, bottom - 1, vm.width, 1);
		}
	}
	ctx.lineWidth = 1;
	ctx.strokeStyle = lineColor;
	ctx.beginPath();
	for (const r of rows) {
		const y = Math.round(r.top + r.height) + 0.5;
		ctx.moveTo(0, y);
		ctx.lineTo(vm.width, y);
	}
	ctx.stroke();
	if (vm.guideRowCount > 0) {
		const last = rows[rows.length - 1];
		const base = last ? last.top + last.height : vm.tracksTop;
		ctx.strokeStyle = shade(light, 0.08 * 0.7, 0.07 * 0.7);
		ctx.beginPath();
		for (let k = 1; k <= vm.guideRowCount; k++) {
			const y = Math.round(base + k * vm.layout.laneHeight) + 0.5;
			ctx.moveTo(0, y);
			ctx.lineTo(vm.width, y);
		}
		ctx.stroke();
	}
}

export function paintBandSeparators(ctx: Ctx, vm: BandView): void {
	const ys: number[] = [];
	if (vm.showTicks && vm.rulerHeight > 0) ys.push(vm.rulerHeight);
	if (vm.showBookmarks && vm.bookmarksBandHeight > 0) ys.push(vm.bookmarkBandTop + vm.bookmarksBandHeight);
	if (vm.showLoops && vm.loopsBandHeight > 0) ys.push(vm.loopBandTop + vm.loopsBandHeight);
	if (ys.length === 0) return;
	ctx.strokeStyle = shade(vm.theme.bgIsLight, 0.08, 0.07);
	ctx.lineWidth = 1;
	ctx.beginPath();
	for (const y of ys) {
		ctx.moveTo(0, Math.round(y) + 0.5);
		ctx.lineTo(vm.width, Math.round(y) + 0.5);
	}
	ctx.stroke();
}

export function paintRuler(ctx: Ctx, vm: BandView): void {
	if (!vm.showTicks || vm.rulerHeight <= 0) return;
	const c = vm.chromeScale;
	const light = vm.theme.bgIsLight;
	const lw = Math.max(1, Math.round(c));
	const pps = vm.vp.pixelsPerSecond;
	const step = vm.rulerConfig.majorStep;
	if (!(pps > 0) || !(step > 0)) return;
	const rh = vm.rulerHeight;
	const fps = vm.fps > 0 ? vm.fps : 25;

	// Frame ticks, only while frames stay apart; a frame on a major step yields to it.
	if (pps / fps >= 2 + lw) {
		ctx.strokeStyle = shade(light, 0.12, 0.1);
		ctx.lineWidth = lw;
		ctx.beginPath();
		const first = Math.max(0, Math.floor(vm.vp.xToTime(0) * fps));
		const last = Math.ceil(vm.vp.xToTime(vm.width) * fps);
		for (let f = first; f <= last; f++) {
			const t = f / fps;
			const x = vm.vp.timeToX(t);
			const major = Math.round(t / step) * step;
			if (Math.round(vm.vp.timeToX(major)) === Math.round(x)) continue;
			const px = Math.round(x) + 0.5;
			ctx.moveTo(px, rh - 8 * c);
			ctx.lineTo(px, rh);
		}
		ctx.stroke();
	}

	ctx.strokeStyle = shade(light, 0.25, 0.2);
	ctx.lineWidth = lw;
	ctx.beginPath();
	for (let t = Math.ceil(vm.vp.xToTime(-lw) / step) * step; ; t += step) {
		const x = vm.vp.timeToX(t);
		if (!(x <= vm.width)) break; // also ends on a time that is not a number
		const px = Math.round(x) + 0.5;
		ctx.moveTo(px, 0);
		ctx.lineTo(px, rh);
	}
	ctx.stroke();

	ctx.font = `500 ${10 * c}px ${MONO_FAMILIES}`;
	ctx.fillStyle = shade(light, 0.55, 0.52);
	ctx.textAlign = 'left';
	ctx.textBaseline = 'top';
	for (let t = Math.max(0, Math.floor(vm.vp.visStart / step) * step); ; t = Math.round((t + step) * 1e4) / 1e4) {
		const x = vm.vp.timeToX(t);
		if (!(x <= vm.width)) break; // also ends on a time that is not a number
		ctx.fillText(rulerLabel(t + vm.tcOffsetSec, step), x + 3 * c, 3 * c);
	}
}

export function paintRangeOverlay(ctx: Ctx, vm: BandView): void {
	const range = vm.range;
	if (!range) return;
	const sx = vm.vp.timeToX(range.startSec);
	const ex = vm.vp.timeToX(range.endSec);
	const rh = vm.rulerHeight;
	ctx.fillStyle = 'rgba(5, 5, 10, 0.28)';
	if (sx > 0) ctx.fillRect(0, rh, Math.min(sx, vm.width), vm.height - rh);
	if (ex < vm.width) ctx.fillRect(Math.max(0, ex), rh, vm.width - Math.max(0, ex), vm.height - rh);
	const a = Math.max(0, Math.min(vm.width, sx));
	const b = Math.max(0, Math.min(vm.width, ex));
	if (rh > 0 && b > a) {
		ctx.fillStyle = rgba(FALLBACK_COLOR, 0.22);
		ctx.fillRect(a, 0, b - a, rh);
	}
	ctx.fillStyle = rgba(FALLBACK_COLOR, 0.9);
	if (sx >= 0 && sx <= vm.width) ctx.fillRect(sx, 0, 1, rh);
	if (ex - 1 >= 0 && ex - 1 <= vm.width) ctx.fillRect(ex - 1, 0, 1, rh);
}

export function paintMarquee(ctx: Ctx, vm: BandView): void {
	const m = vm.marquee;
	if (!m || Math.abs(m.w) < 1 || Math.abs(m.h) < 1) return;
	const x = Math.min(m.x, m.x + m.w);
	const y = Math.min(m.y, m.y + m.h);
	const w = Math.abs(m.w);
	const h = Math.abs(m.h);
	ctx.fillStyle = 'rgba(124, 58, 237, 0.12)';
	ctx.fillRect(x, y, w, h);
	ctx.strokeStyle = 'rgba(124, 58, 237, 0.7)';
	ctx.lineWidth = 1;
	ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
}

export const PLAYHEAD_MARGIN = 14;

export function paintPlayhead(ctx: Ctx, vm: BandView): void {
	const x = vm.vp.timeToX(vm.playheadTime);
	if (x < -PLAYHEAD_MARGIN || x > vm.width + PLAYHEAD_MARGIN) return;
	const color = vm.playheadColor || FALLBACK_COLOR;
	const w = Math.max(1, vm.playheadWidth || 2);
	const top = vm.showTicks ? 23 : 0;
	ctx.fillStyle = color;
	ctx.fillRect(x - w / 2, top, w, Math.max(0, vm.height - top));
	if (vm.showTicks) {
		const left = x - 7;
		const right = x + 7;
		roundRectPath(ctx, left, 1, 14, 17, 4);
		ctx.fill();
		ctx.beginPath();
		ctx.moveTo(left + 2, 17);
		ctx.lineTo(right - 2, 17);
		ctx.lineTo(x, 24);
		ctx.closePath();
		ctx.fill();
	}
}
