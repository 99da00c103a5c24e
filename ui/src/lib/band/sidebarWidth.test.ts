import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { SIDEBAR_WIDTH_KEY, loadSidebarWidth, readSidebarWidth, timelineSidebarWidth, writeSidebarWidth } from './sidebarWidth';

afterEach(() => {
	localStorage.removeItem(SIDEBAR_WIDTH_KEY);
	loadSidebarWidth();
});

describe('the shared sidebar width', () => {
	it('reads storage once: a later stored value is not seen until the next start', () => {
		loadSidebarWidth();
		expect(readSidebarWidth()).toBe(128);
		localStorage.setItem(SIDEBAR_WIDTH_KEY, '200');
		expect(readSidebarWidth()).toBe(128);
		expect(loadSidebarWidth()).toBe(200);
		expect(get(timelineSidebarWidth)).toBe(200);
	});

	it.each([
		[150.6, 151, '151'],
		[20, 80, '80'],
		[900, 320, '320'],
		[Number.NaN, 128, '128'],
		[Number.POSITIVE_INFINITY, 128, '128']
	])('a width set to %s is kept as %s and stored as "%s"', (set, kept, stored) => {
		const seen: number[] = [];
		const stop = timelineSidebarWidth.subscribe((w) => seen.push(w));
		expect(writeSidebarWidth(set)).toBe(kept);
		stop();
		expect(seen.at(-1)).toBe(kept);
		expect(readSidebarWidth()).toBe(kept);
		expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe(stored);
	});

	it('keeps the width for the session when storage refuses it', () => {
		const full = {
			setItem: () => {
				throw new Error('QuotaExceededError');
			}
		};
		expect(writeSidebarWidth(240, full)).toBe(240);
		expect(readSidebarWidth()).toBe(240);
	});

	it('starts at the default when storage cannot be read', () => {
		const refused = {
			getItem: (): string | null => {
				throw new Error('SecurityError');
			}
		};
		expect(loadSidebarWidth(refused)).toBe(128);
	});
});
