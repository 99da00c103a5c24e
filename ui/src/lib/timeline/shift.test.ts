import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { loop, makeDoc, phrase } from '$lib/document/fixtures/builders';
import { loadProject } from '$lib/state/projectStore';
import { doc, open, pastCount } from '$lib/state/testing';
import { beginShift, endShift, parseShiftText, setShiftOffset, shiftReadout, shiftState, isSplitToolActive, toggleSplitTool } from './shift';

function project(id = 'project-1') {
	return makeDoc({ id, totalDuration: 100, phrases: [phrase({ id: 'a', startTime: 10, endTime: 12 })], loops: [loop('L', 20, 24, 1)] });
}

describe('band time shift', () => {
	beforeEach(() => {
		endShift(false);
		open(project());
	});

	it.each([
		['-1,5', -1.48],
		['2.0199', 2],
		['-50', -10],
		['  0,5 ', 0.52],
		['mot', 0],
		['', 0],
		['1.2.3', 0]
	])('typing %j sets %d s', (text, expected) => {
		expect(beginShift()).toBe(true);
		const v = parseShiftText(text);
		if (v !== null) setShiftOffset(v);
		expect(get(shiftState).offsetSec).toBeCloseTo(expected, 9);
	});

	it('reads out seconds and frames', () => {
		beginShift();
		setShiftOffset(1.2);
		expect(shiftReadout(get(shiftState))).toBe('+1.20 s · +30 fr');
		setShiftOffset(-0.04);
		expect(shiftReadout(get(shiftState))).toBe('−0.04 s · −1 fr');
	});

	it('applies the shift to phrases and loops by whole frames', () => {
		beginShift();
		setShiftOffset(1.013);
		endShift(true);
		expect(doc().phrases[0].startTime).toBeCloseTo(11.0, 9);
		expect(doc().loops[0].startTime).toBeCloseTo(21.0, 9);
		expect(get(shiftState).active).toBe(false);
	});

	it('a project switch discards the shift without a history step', () => {
		beginShift();
		setShiftOffset(2);
		const steps = pastCount();
		loadProject(project('project-2'));
		expect(get(shiftState)).toMatchObject({ active: false, offsetSec: 0 });
		expect(doc().phrases[0].startTime).toBe(10);
		expect(pastCount()).toBe(steps);
	});

	it('beginning a shift turns the split tool off', () => {
		if (!get(isSplitToolActive)) toggleSplitTool();
		beginShift();
		expect(get(isSplitToolActive)).toBe(false);
	});
});
