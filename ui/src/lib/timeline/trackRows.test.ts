import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, role, trackAt } from '$lib/document/fixtures/builders';
import { buildBandLayout } from '../band/layout';
import { notices } from '$lib/shell/notices';
import { doc, open } from '$lib/state/testing';
import { deleteTrackAt, filterTrackRoles, nameLines, rowBackground, rowBorder } from './trackRows';
import { easeShifts, settled, shiftedLayout, trackDragView } from './trackDragVisuals';
import { languageLabels } from './languageLabels';

describe('deleting a track from the sidebar', () => {
	beforeEach(() => notices.set([]));
	it.each([
		['the only track is kept, with a warning', [trackAt(0)], [], 0, null, 1, ['Impossible : le projet doit conserver au moins 1 piste.']],
		['an empty track goes at once', [trackAt(0), trackAt(1)], [], 1, null, 1, []],
		['a track with phrases asks first', [trackAt(0), trackAt(1, { name: 'Voix' })], [phrase({ id: 'a', startTime: 1, endTime: 2, trackId: 1 }), phrase({ id: 'b', startTime: 3, endTime: 4, trackId: 1 })], 1, { name: 'Voix', count: 2 }, 2, []]
	])('%s', (_, tracks, phrases, index, dialog, left, shown) => {
		open(makeDoc({ tracks, phrases }));
		const r = deleteTrackAt(index, doc().timeline.tracks);
		expect(r ? { name: r.track.name, count: r.count } : null).toEqual(dialog);
		expect(doc().timeline.tracks).toHaveLength(left);
		expect(get(notices).map((n) => n.message)).toEqual(shown);
	});
});

describe('track rows', () => {
	const roles = [role({ id: 'a', name: 'ALAIN' }), role({ id: 'b', name: 'Valérie' }), role({ id: 'c', name: 'MARC' }), role({ id: 'd', name: 'Pascal' })];
	it.each([
		['AL', ['ALAIN', 'Valérie', 'Pascal']],
		['al', ['ALAIN', 'Valérie', 'Pascal']],
		['  marc ', ['MARC']],
		['', ['ALAIN', 'Valérie', 'MARC', 'Pascal']],
		['zz', []]
	])('role search %j', (q, names) => {
		expect(filterTrackRoles(roles, q).map((r) => r.name)).toEqual(names);
	});

	it.each([
		[56, 1, 3],
		[30, 1, 1],
		[10, 1, 1],
		[112, 2, 3],
		[80, 2, 2]
	])('a %i-px row at chrome scale %i shows %i name lines', (h, c, lines) => {
		expect(nameLines(h, c)).toBe(lines);
	});

	it.each([
		[true, 0, false, 'var(--vm-accent-soft)', '3px solid var(--vm-accent)'],
		[false, 0, false, 'rgba(255,255,255,0.022)', '3px solid rgba(255,255,255,0.15)'],
		[false, 0, true, 'rgba(0,0,0,0.025)', '3px solid rgba(0,0,0,0.10)'],
		[false, 1, false, 'transparent', '3px solid rgba(255,255,255,0.15)']
	])('active %s, visible row %i, light %s', (active, i, light, bg, border) => {
		expect([rowBackground(active, i, light), rowBorder(active, light, 1)]).toEqual([bg, border]);
	});
});

describe('track drag visuals', () => {
	const layout = buildBandLayout({ phrases: [], tracks: [trackAt(0), trackAt(1), trackAt(2)], roles: [], loops: [], laneScale: 1 });
	it('slides the passed tracks by one row and keeps a slot for the dragged one', () => {
		// Track 0 dragged past the centre of track 1.
		const v = trackDragView(layout, 3, { fromIndex: 0, deltaY: 40 })!;
		expect([v.target, v.shifts, v.height, v.originTop]).toEqual([1, [56, -56, 0], 56, 0]);
	});

	it.each([
		['35 % of the way per frame', [0], [100], false, [35]],
		['snaps the last half pixel', [99.6], [100], false, [100]],
		['jumps at once with reduced motion', [0, 10], [-56, 0], true, [-56, 0]]
	])('%s', (_, from, to, reduced, next) => {
		expect(easeShifts(from, to, reduced)).toEqual(next);
	});

	it('settles in a few frames and moves the painted tracks', () => {
		let s = [0, 0, 0];
		let n = 0;
		while (!settled(s, [56, -56, 0]) && n < 50) (s = easeShifts(s, [56, -56, 0], false)), n++;
		expect(n).toBeLessThan(20);
		expect(shiftedLayout(layout, s).trackYOffsets).toEqual([56, 0, 112]);
		expect(shiftedLayout(layout, [0, 0, 0])).toBe(layout);
	});
});

describe('language band labels', () => {
	const tracks = [trackAt(0), trackAt(1), trackAt(2)];
	it('labels each group with its part of the tracks and its badge', () => {
		const layout = buildBandLayout({ phrases: [], tracks, roles: [], loops: [], laneScale: 1, groupStarts: [2] });
		const labels = languageLabels(
			[
				{ firstTrack: 0, isSource: true, readOnly: true, title: 'VO', detail: 'Français' },
				{ firstTrack: 2, isSource: false, readOnly: false, title: 'EN' }
			],
			layout,
			3
		);
		expect(labels.map((l) => [l.title, l.badge, l.top, l.height, l.size])).toEqual([
			['VO', 'Référence', 0, 112, 'full'],
			['EN', 'Adaptation', 124, 56, 'compact']
		]);
	});

	it.each([
		[40, { isSource: false, readOnly: true }, 'tiny', 'Lecture seule'],
		[56, { isSource: false, readOnly: false }, 'compact', 'Adaptation'],
		[100, { isSource: true, readOnly: true }, 'full', 'Référence']
	])('a %i-px group is %s', (h, flags, size, badge) => {
		const layout = { ...buildBandLayout({ phrases: [], tracks: [trackAt(0)], roles: [], loops: [], laneScale: 1 }), laneHeight: h };
		const [l] = languageLabels([{ firstTrack: 0, ...flags }], layout, 1);
		expect([l.height, l.size, l.badge]).toEqual([h, size, badge]);
	});
});
