import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildActivity, PresenceSender, presenceMode, type Activity, type PresenceSettings } from './presence';

const settings: PresenceSettings = { enabled: true, detailLevel: 'full', showElapsed: true, hideProjectName: true, showIdle: true };

describe('presence activity', () => {
	it.each([
		['/rezeru/abc/edit', 'br'],
		['/rezeru/abc/dubbing/', 'dubbing'],
		['/rezeru/abc/mix', 'mix'],
		['/rezeru/abc/editx', null],
		['/', null]
	])('%s → %s', (path, mode) => expect(presenceMode(path)).toBe(mode));

	it('builds the texts', () => {
		expect(buildActivity('br', settings, { name: 'Film', lines: 1, roles: 2 }, 1000)).toEqual({
			details: 'Bande rythmo · Édite un projet',
			state: '1 réplique · 2 rôles',
			startTimestamp: 1000
		});
		expect(buildActivity('dubbing', { ...settings, hideProjectName: false }, { name: 'Film', lines: 3, roles: 1 }, null)).toEqual({
			details: 'Doublage · Enregistre sur « Film »'
		});
		expect(buildActivity(null, settings, { name: null, lines: 0, roles: 0 }, null)).toEqual({ details: 'Dans les menus' });
		expect(buildActivity(null, { ...settings, showIdle: false }, { name: null, lines: 0, roles: 0 }, null)).toBeNull();
	});
});

describe('PresenceSender', () => {
	afterEach(() => vi.useRealTimers());
	function sender() {
		const sent: (Activity | null | 'shutdown')[] = [];
		const s = new PresenceSender({ apply: (a) => sent.push(a), shutdown: () => sent.push('shutdown') });
		return { s, sent };
	}

	it('debounces count changes and sends structural ones at once', () => {
		vi.useFakeTimers();
		const { s, sent } = sender();
		const a = (state: string, details = 'Bande rythmo · Édite un projet') => ({ details, state, startTimestamp: 1 });
		s.update(true, a('1 réplique · 1 rôle'));
		s.update(true, a('2 répliques · 1 rôle'));
		vi.advanceTimersByTime(3000);
		s.update(true, a('3 répliques · 1 rôle'));
		vi.advanceTimersByTime(4999);
		expect(sent).toHaveLength(1);
		vi.advanceTimersByTime(1);
		expect(sent).toHaveLength(2);
		s.update(true, { details: 'Doublage · Enregistre sur un projet', startTimestamp: 2 });
		expect(sent).toHaveLength(3);
	});

	it('shuts down once, sends again at once when re-enabled, clears with null on the home page', () => {
		const { s, sent } = sender();
		s.update(true, { details: 'Dans les menus' });
		s.update(false, null);
		s.update(false, null);
		expect(sent.filter((x) => x === 'shutdown')).toHaveLength(1);
		s.update(true, { details: 'Dans les menus' });
		expect(sent.at(-1)).toEqual({ details: 'Dans les menus' });
		s.update(true, null);
		expect(sent.at(-1)).toBeNull();
	});
});
