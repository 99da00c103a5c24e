import { describe, expect, it } from 'vitest';
import { loop, role } from '$lib/document/fixtures/builders';
import { loopToggleAction, ppsHint, pressedZoomPreset, searchRoles, zoomFromField } from './toolbarModel';

describe('zoom control', () => {
	it.each([
		['1000', 5],
		['250', 2.5],
		['49', 0.5],
		['123,4', 1.23],
		['0', null],
		['-20', null],
		['abc', null],
		['', null]
	])('field %j gives %s', (text, zoom) => {
		expect(zoomFromField(text)).toBe(zoom);
	});

	it.each([
		[0.98, 1],
		[0.94, null],
		[1.05, 1],
		[2.1, 2],
		[4.8, 5],
		[0.5, 0.5]
	])('zoom %d marks preset %s', (zoom, preset) => {
		expect(pressedZoomPreset(zoom)).toBe(preset);
	});

	it('shows the pixels per second in French', () => {
		expect(ppsHint(6, 1).replace(/\s/g, ' ')).toBe('≈ 1 200 px/s');
	});
});

describe('role search', () => {
	it('finds names containing the text in any case', () => {
		const roles = [role({ id: 'a', name: 'Alice' }), role({ id: 'v', name: 'Valérie' }), role({ id: 'b', name: 'Bob' })];
		expect(searchRoles(roles, 'AL').map((r) => r.name)).toEqual(['Alice', 'Valérie']);
		expect(searchRoles(roles, '  ').length).toBe(3);
	});
});

describe('A-B loop button', () => {
	const loops = [loop('L', 10, 14, 1)];
	it.each([
		['a looping loop stops', loops[0], 50, false, 'stop'],
		['a loop around the playhead starts looping', null, 12, false, 'activate'],
		['elsewhere a loop is created', null, 50, false, 'create'],
		['read-only creates nothing', null, 50, true, 'none']
	])('%s', (_, active, t, ro, kind) => {
		expect(loopToggleAction(active, loops, t, ro).kind).toBe(kind);
	});
});
