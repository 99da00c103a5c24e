import { describe, expect, it } from 'vitest';
import { match } from './workspace';

describe('workspace matcher', () => {
	it.each([
		['edit', true],
		['dubbing', true],
		['mix', true],
		['Edit', false],
		['br', false],
		['', false],
		['edit ', false],
		['mixage', false]
	])('%j → %s', (param, expected) => {
		expect(match(param)).toBe(expected);
	});
});
