import { describe, expect, it } from 'vitest';
import { loadingName, relativeAge } from './loadingTexts';

describe('loading overlay texts', () => {
	const now = Date.UTC(2026, 0, 1, 12, 0, 0);
	it.each([
		[20_000, "à l'instant"],
		[12 * 60_000, 'il y a 12 min'],
		[95 * 60_000, 'il y a 1h 35min']
	])('%d ms ago → %s', (ago, text) => expect(relativeAge(now - ago, now)).toBe(text));
	it('names the project', () => {
		expect(loadingName('  Film ')).toBe('Film');
		expect(loadingName('…')).toBe('Projet');
		expect(loadingName(undefined)).toBe('Projet');
	});
});
