// A band view built from a few phrases, tracks, roles and markers, for the
// painter, marker and hit tests.
import type { Bookmark, Loop, Phrase, Role, Track } from '$lib/document/types';
import { trackAt } from '$lib/document/fixtures/builders';
import { buildBandLayout } from '../layout';
import { IntervalTree } from '../intervalTree';
import { buildBandView, type BandView, type BandViewInput } from '../view';
import { BandViewport } from '../viewport';

export interface FixtureInput extends Partial<Omit<BandViewInput, 'vp' | 'index' | 'layout' | 'phrases' | 'loops' | 'bookmarks'>> {
	phrases?: Phrase[];
	tracks?: Track[];
	roles?: Role[];
	loops?: Loop[];
	bookmarks?: Bookmark[];
	pps?: number;
	scroll?: number;
	total?: number;
	laneScale?: number;
	groupStarts?: number[];
}

export function bandView(o: FixtureInput = {}): BandView {
	const phrases = o.phrases ?? [];
	const tracks = o.tracks ?? [trackAt(0), trackAt(1)];
	const width = o.width ?? 1000;
	const height = o.height ?? 200;
	const vp = new BandViewport({ pixelsPerSecond: o.pps ?? 100, width, height, totalDuration: o.total ?? 600 });
	vp.scrollTo(o.scroll ?? 0);
	vp.recomputeVisibility();
	const laneScale = o.laneScale ?? 1;
	const layout = buildBandLayout({ phrases, tracks, roles: o.roles ?? [], loops: o.loops ?? [], laneScale, hiddenTracks: o.hiddenTracks, groupStarts: o.groupStarts });
	const index = new IntervalTree<Phrase>();
	index.buildFromItems(phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
	return buildBandView({
		bgIsLight: false,
		scale: laneScale,
		...o,
		vp,
		width,
		height,
		phrases,
		index,
		layout,
		loops: o.loops ?? [],
		bookmarks: o.bookmarks ?? []
	});
}
