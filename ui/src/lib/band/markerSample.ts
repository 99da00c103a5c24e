// The small band drawn in the marker-style settings: one loop and one shot
// bookmark painted by the band's own marker painter.
import type { Bookmark, Loop } from '$lib/document/types';
import { paintMarkers } from './markers';
import { markerLabel, type BandMarkerStyle } from './markerStyle';
import { buildBandLayout } from './layout';
import { IntervalTree } from './intervalTree';
import { buildBandView } from './view';
import { BandViewport } from './viewport';

export const SAMPLE_WIDTH = 320;
export const SAMPLE_HEIGHT = 112;
const SAMPLE_FPS = 25;
const SAMPLE_OFFSET = 3600;

const sampleLoop: Loop = {
	id: 'sample-loop',
	label: '',
	startTime: 1.4,
	endTime: 3.08,
	startTC: '00:00:01:10',
	endTC: '00:00:03:02',
	roleIds: [],
	autoNumber: 12
};

export function paintMarkerSample(ctx: CanvasRenderingContext2D, style: BandMarkerStyle): void {
	const pro = style.mode === 'pro';
	const header = style.placement === 'header';
	const light = pro;
	ctx.fillStyle = pro ? '#faf9f6' : '#0d0e15';
	ctx.fillRect(0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
	const vp = new BandViewport({ pixelsPerSecond: 100, width: SAMPLE_WIDTH, height: SAMPLE_HEIGHT, totalDuration: SAMPLE_WIDTH / 100 });
	vp.recomputeVisibility();
	const shot: Bookmark = { id: 'sample-shot', timecode: 2.75, timecodeString: '00:00:02:19', label: '' };
	const layout = buildBandLayout({ phrases: [], tracks: [], roles: [], loops: [sampleLoop], laneScale: 1 });
	const vm = buildBandView({
		vp,
		width: SAMPLE_WIDTH,
		height: SAMPLE_HEIGHT,
		bgIsLight: light,
		scale: 1,
		fps: SAMPLE_FPS,
		showTicks: false,
		tcOffsetSec: SAMPLE_OFFSET,
		phrases: [],
		index: new IntervalTree(),
		layout,
		loops: [sampleLoop],
		bookmarks: [shot],
		bandMarkerStyle: style
	});
	vm.firstRoleBadgeTop = header ? 56 : 52;
	vm.bookmarkNumbers.set(shot.id, 4);
	vm.bookmarkLabels.set(shot.id, markerLabel(style.shots, { prefix: 'P', number: 4, label: '', time: 2.75, fps: SAMPLE_FPS, offset: SAMPLE_OFFSET }));
	paintMarkers(ctx, vm, 'all');
	ctx.textAlign = 'left';
	ctx.textBaseline = 'alphabetic';
	ctx.font = '10px sans-serif';
	ctx.fillStyle = light ? '#706b79' : '#aaa3b8';
	ctx.fillText('Alice', 165, header ? 63 : 59);
	ctx.font = '15px sans-serif';
	ctx.fillStyle = light ? '#242128' : '#e8e5ee';
	ctx.fillText('On reprend.', 165, header ? 81 : 77);
}
