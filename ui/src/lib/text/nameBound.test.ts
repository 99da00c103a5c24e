import { describe, expect, it } from 'vitest';
import { fitFileName, fitNameStem, MAX_NAME_BYTES, utf8Length } from './nameBound';

describe('file-name bound', () => {
	it.each([
		['a short stem is kept', 'Épisode 1', 10, 'Épisode 1'],
		['ASCII cut to the room left', 'a'.repeat(300), 15, 'a'.repeat(240)],
		['two-byte letters never split', 'é'.repeat(200), 0, 'é'.repeat(127)],
		['a surrogate pair stays whole', '🎬'.repeat(70), 0, '🎬'.repeat(63)],
		['white space at the cut dropped', `${'a'.repeat(239)} bcd`, 15, 'a'.repeat(239)]
	])('%s', (_label, stem, reserved, expected) => {
		const out = fitNameStem(stem, reserved);
		expect(out).toBe(expected);
		expect(utf8Length(out) + reserved).toBeLessThanOrEqual(MAX_NAME_BYTES);
	});

	it('a whole name keeps its extension and fits in 255 bytes', () => {
		const name = fitFileName(`${'è'.repeat(300)}.pdf`);
		expect(name.endsWith('è.pdf')).toBe(true);
		expect(utf8Length(name)).toBe(254);
		expect(fitFileName('film.mp4')).toBe('film.mp4');
	});
});
