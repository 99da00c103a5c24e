import { describe, expect, it } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import { addDubbingTake, deleteDubbingTake, ensureDubbing, reattachDubbingTake, setTakeGain, setTakeTrim } from './dubbingOps';
import { freshProjectEachTest, take, withStems } from './settingsFixtures';
import { dirty, doc, open } from './testing';

freshProjectEachTest();

describe('dubbing', () => {
	it('the dubbing part is made on first use with the mix base of the stems', () => {
		open(withStems());
		expect(ensureDubbing()).toEqual({ takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: 'me' });
		open(makeDoc());
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		expect(doc().dubbing).toMatchObject({ mixBase: 'vo', selectedTakeByPhrase: { p1: 't1' } });
		expect(dirty()).toBe(true);
	});

	it('deleting the selected take selects the newest remaining one', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		addDubbingTake(take('t2', 'p1', '2026-01-03T00:00:00.000Z'), false);
		addDubbingTake(take('t3', 'p1', '2026-01-02T00:00:00.000Z'));
		deleteDubbingTake('t3');
		expect(doc().dubbing!.selectedTakeByPhrase.p1).toBe('t2');
		deleteDubbingTake('t2');
		deleteDubbingTake('t1');
		expect(doc().dubbing!.selectedTakeByPhrase).toEqual({});
	});

	it('reattaching moves the selection with the take', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		reattachDubbingTake('t1', 'p2');
		expect(doc().dubbing!.selectedTakeByPhrase).toEqual({ p2: 't1' });
	});

	it.each([
		[7, 4],
		[Number.NaN, 1],
		[-1, 0]
	])('take gain %s is stored as %s', (gain, expected) => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		setTakeGain('t1', gain);
		expect(doc().dubbing!.takes[0].gain).toBe(expected);
	});

	it('trimming a 1 s take from 0.98 s keeps 0.05 s', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z', 1));
		setTakeTrim('t1', 0.98, 0.3);
		expect(doc().dubbing!.takes[0]).toMatchObject({ trimStart: 0.95, trimEnd: 0 });
		setTakeTrim('t1', 0.2, 0.9);
		expect(doc().dubbing!.takes[0].trimEnd).toBeCloseTo(0.75);
	});
});
