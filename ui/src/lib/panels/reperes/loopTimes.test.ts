import { describe, expect, it } from 'vitest';
import { parseTimecode } from '../../document/timecode';
import { checkedLoopEnd, checkedLoopStart } from './loopTimes';

const parse = (t: string) => parseTimecode(t, 0, 25);
const span = { startTime: 10, endTime: 20 };

describe('the times typed in a loop menu', () => {
	it.each([
		['00:00:12:00', 12],
		['00:00:00:00', 0],
		['00:00:20:00', null],
		['00:00:25:00', null],
		['00:00:1a:00', null],
		['12', null]
	])('start %s gives %s', (text, want) => expect(checkedLoopStart(text, span, parse)).toBe(want));

	it.each([
		['00:00:15:00', 15],
		['00:00:10:00', null],
		['00:00:05:00', null],
		['', null]
	])('end %s gives %s', (text, want) => expect(checkedLoopEnd(text, span, parse)).toBe(want));
});
