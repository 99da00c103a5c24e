import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { dismissNotice, notices, showNotice } from './notices';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
	vi.useRealTimers();
	notices.set([]);
});

describe('notices', () => {
	it('go after their delay, and one asked to stay remains until it is closed', () => {
		showNotice('Enregistré', 'success');
		const sticky = showNotice('Impossible de créer les fichiers du projet : disque plein', 'error', null)!;
		vi.advanceTimersByTime(10 * 60_000);
		expect(get(notices).map((n) => [n.message, n.sticky ?? false])).toEqual([['Impossible de créer les fichiers du projet : disque plein', true]]);
		dismissNotice(sticky);
		expect(get(notices)).toEqual([]);
	});
});
