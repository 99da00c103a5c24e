import { describe, expect, it } from 'vitest';
import type { BandCommand } from '../document/bandCommand';
import { phrase, trackAt } from '../document/fixtures/builders';
import { createComparePort, createRoleFocusPort, createScopePort, nextCueToReview, type BandData } from './editingPorts';

describe('editing ports', () => {
	const band = (): BandData => ({
		tracks: [trackAt(0), trackAt(1, { isLocked: true })],
		phrases: [phrase({ id: 'v1', startTime: 0, endTime: 1, roleId: 'r1' }), phrase({ id: 'v2', startTime: 2, endTime: 3, trackId: 1, roleId: 'r1' })]
	});
	function scopePort(readOnly = false) {
		const committed: BandCommand[] = [];
		const data = band();
		const port = createScopePort({
			scope: { kind: 'adaptation', versionId: 'en' },
			band: () => data,
			hostReadOnly: () => readOnly,
			roleFilter: () => null,
			commit: (c) => void committed.push(c)
		});
		return { port, committed };
	}
	const upsert = (id: string, trackId: number) => phrase({ id, startTime: 0, endTime: 1, trackId });
	const codeOf = (run: () => void) => {
		try {
			run();
			return 'ok';
		} catch (err) {
			return (err as { code?: string }).code;
		}
	};

	it.each([
		['a read-only band', () => scopePort(true).port.commit({ kind: 'merge-cues', ids: ['v1'] }), 'READ_ONLY'],
		['an id of another language', () => scopePort().port.commit({ kind: 'slice-cue', id: 'x', time: 0.5, textIndex: 0 }), 'INVALID_SCOPE'],
		['a cue on a locked track', () => scopePort().port.commit({ kind: 'slice-cue', id: 'v2', time: 2.5, textIndex: 0 }), 'TRACK_LOCKED'],
		['an upsert onto a locked track', () => scopePort().port.commit({ kind: 'replace-cues', deleteIds: [], upserts: [upsert('n', 1)] }), 'TRACK_LOCKED'],
		['role focus refuses a merge', () => createRoleFocusPort(scopePort().port, (b) => b, () => null).commit({ kind: 'merge-cues', ids: ['v1'] }), 'INVALID_COMMAND'],
		['compare refuses an upsert on a source track', () => {
			const source = createScopePort({ scope: { kind: 'source' }, band, hostReadOnly: () => false, roleFilter: () => null, commit: () => {} });
			createComparePort(source, scopePort().port).commit({ kind: 'replace-cues', deleteIds: [], upserts: [upsert('n', 1)] });
		}, 'INVALID_TRACK'],
		['a valid slice goes through', () => scopePort().port.commit({ kind: 'slice-cue', id: 'v1', time: 0.5, textIndex: 0 }), 'ok']
	])('%s', (_name, run, code) => {
		expect(codeOf(run)).toBe(code);
	});

	it('the compare port renumbers tracks source first and sends the version its own track ids', () => {
		const { port: target, committed } = scopePort();
		const source = createScopePort({ scope: { kind: 'source' }, band, hostReadOnly: () => false, roleFilter: () => null, commit: () => {} });
		const both = createComparePort(source, target);
		expect(both.read().tracks.map((t) => t.id)).toEqual([0, 1, 2, 3]);
		expect(both.minimapTrackIds).toEqual([2, 3]);
		both.commit({ kind: 'replace-cues', deleteIds: [], upserts: [upsert('n', 2)] });
		expect((committed[0] as Extract<BandCommand, { kind: 'replace-cues' }>).upserts[0].trackId).toBe(0);
	});

	it('tells a change of selection to its listeners, through role focus and compare, and nothing when it stays', () => {
		const { port: target } = scopePort();
		const source = createScopePort({ scope: { kind: 'source' }, band, hostReadOnly: () => false, roleFilter: () => null, commit: () => {} });
		const told = { scope: 0, focus: 0, compare: 0 };
		target.onSelectionChange(() => told.scope++);
		const offFocus = createRoleFocusPort(target, (b) => b, () => null).onSelectionChange(() => told.focus++);
		createComparePort(source, target).onSelectionChange(() => told.compare++);
		target.select(['v1']);
		target.select(['v1']);
		target.select(['v1', 'absent']);
		expect(told).toEqual({ scope: 1, focus: 1, compare: 1 });
		offFocus();
		source.select(['v2']);
		target.select([]);
		expect(told).toEqual({ scope: 2, focus: 1, compare: 3 });
	});

	it('the review walk skips validated cues and wraps around to the selected one last', () => {
		const cues = [{ id: 'c1', startTime: 0 }, { id: 'c2', startTime: 5 }, { id: 'c3', startTime: 9 }];
		const states: Record<string, 'validated' | 'draft'> = { c1: 'draft', c2: 'validated', c3: 'validated' };
		expect(nextCueToReview(cues, (id) => states[id], 1, 'c1', 0)).toBe('c1');
		expect(nextCueToReview(cues, (id) => states[id], -1, null, 8)).toBe('c1');
		expect(nextCueToReview(cues, () => 'validated', 1, null, 0)).toBeNull();
	});
});
