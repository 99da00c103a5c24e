import { describe, expect, it } from 'vitest';
import { phrase, role, trackAt } from '../document/fixtures/builders';
import { bandStructure, buildBandLayout, placeBand } from '../band/layout';
import { BlockDecorator } from './blocks';

describe('band blocks and layout of a long project', () => {
	const roles = [role({ id: 'r1', name: 'Marc', color: '#ff0000' }), role({ id: 'r2', name: 'Léa', color: '#00ff00' })];
	const phrases = Array.from({ length: 400 }, (_, i) => phrase({ id: `p${i}`, roleId: i % 3 ? 'r1' : 'r2', trackId: i % 2, startTime: i * 2, endTime: i * 2 + 1.5 }));

	it('hands the same block objects to the layers while scrolling, and fresh ones after a role change', () => {
		const blocks = new BlockDecorator();
		const first = blocks.inWindow(phrases, roles, 10, 40, null);
		expect(first.map((b) => b.id)).toEqual(phrases.filter((p) => p.endTime >= 10 && p.startTime <= 40).map((p) => p.id));
		expect(first.find((b) => b.id === 'p6')).toMatchObject({ roleName: 'Léa', roleColor: '#00ff00', roleColorClass: 'role-color-1' });
		const scrolled = blocks.inWindow(phrases, roles, 20, 60, 'p399');
		expect(scrolled.at(-1)?.id).toBe('p399');
		for (const b of scrolled) {
			const same = first.find((f) => f.id === b.id);
			if (same) expect(b).toBe(same);
		}
		const renamed = [{ ...roles[0] }, { ...roles[1], name: 'LÉA' }];
		expect(blocks.inWindow(phrases, renamed, 10, 40, null).find((b) => b.id === 'p6')).toMatchObject({ roleName: 'LÉA' });
		expect(blocks.all(phrases, renamed)).toHaveLength(phrases.length);
	});

	it('places one structure at any lane scale as a whole layout would', () => {
		const tracks = [trackAt(0), trackAt(1), trackAt(2)];
		const structure = bandStructure({ phrases, tracks, roles, loops: [], hiddenTracks: new Set([1]) });
		for (const scale of [0.5, 1, 1.75]) {
			expect(placeBand(structure, scale, [2])).toEqual(
				buildBandLayout({ phrases, tracks, roles, loops: [], laneScale: scale, hiddenTracks: new Set([1]), groupStarts: [2] })
			);
		}
	});
});
