import { describe, expect, it } from 'vitest';
import { shownStatus, syncLabel } from './syncBadge';

describe('the sync badge', () => {
	it.each([
		{ name: 'an offline room', status: 'synced', pending: 0, room: 'offline', label: 'Hors ligne' },
		{ name: 'an offline room with edits pending', status: 'synced', pending: 2, room: 'offline', label: 'Hors ligne' },
		{ name: 'edits the room has not confirmed', status: 'synced', pending: 2, room: 'connected', label: 'Synchronisation…' },
		{ name: 'a room reconnecting', status: 'synced', pending: 0, room: 'reconnecting', label: 'Synchronisation…' },
		{ name: 'everything confirmed', status: 'synced', pending: 0, room: 'connected', label: 'Synchronisé' },
		{ name: 'no room (whole-document pushes)', status: 'synced', pending: undefined, room: null, label: 'Synchronisé' },
		{ name: 'a conflict while offline', status: 'conflict', pending: 1, room: 'offline', label: 'Conflit' }
	] as const)('$name reads "$label"', ({ status, pending, room, label }) => {
		expect(syncLabel(shownStatus(status, pending, room))).toBe(label);
	});
});
