import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bookmark, loop, makeDoc, phrase, resetIds, role, trackAt, withAdaptation } from '../document/fixtures/builders';
import { setStorePorts } from './ports';
import {
	activeLoop,
	addCustomSign,
	addLoop,
	addBookmark,
	addLoopAtTime,
	addRole,
	addRoleCategory,
	addTrack,
	applyTrackDistribution,
	assignPhraseToTrack,
	assignRoleToTrack,
	beginRezeruShift,
	cancelRezeruShift,
	commitRezeruShift,
	deleteLoop,
	deleteRole,
	deleteRoleCategory,
	isDirty,
	moveSelectedPhrasesTrack,
	removeTrack,
	removeTrackAfterMerge,
	renameCustomSign,
	renameTrack,
	reorderTracks,
	resetTrackRolePreset,
	setRezeruShiftOffset,
	setRoleHiddenInEpisode,
	setStartTimecodeOffset,
	setTrackColor,
	undo,
	updateLoop,
	updateBookmark,
	updateRole,
	updateRolesOrder,
	saveProjectToFile
} from './projectStore';
import { readProjectDocument } from '../document/migrate';
import { dirty, doc, labels, open, pastCount } from './testing';

beforeEach(() => resetIds());

describe('tracks', () => {
	it('adding a ninth track is refused and records nothing', () => {
		open(makeDoc({ tracks: Array.from({ length: 7 }, (_, i) => trackAt(i)) }));
		expect(addTrack()).toBe(true);
		expect(doc().timeline.tracks.at(-1)).toEqual({ id: 7, name: 'Piste 8', isVisible: true, isLocked: false, height: 56 });
		expect(addTrack()).toBe(false);
		expect(pastCount()).toBe(1);
	});

	it.each([
		['the last remaining track', [trackAt(0)], [], 0, { ok: false, reason: 'minimum' }],
		['an index out of range', [trackAt(0), trackAt(1)], [], 5, { ok: false, reason: 'minimum' }],
		['a track holding 3 phrases', [trackAt(0), trackAt(1)], [1, 1, 1], 1, { ok: false, reason: 'needsConfirmation', count: 3 }]
	])('removing %s is refused', (_n, tracks, on, index, expected) => {
		open(makeDoc({ tracks, phrases: on.map((t, i) => phrase({ trackId: t, startTime: i, endTime: i + 0.5 })) }));
		expect(removeTrack(index)).toEqual(expected);
		expect(pastCount()).toBe(0);
	});

	it('removing track 1 of 0, 1, 2 turns track 2 into track 1 with its phrases', () => {
		open(makeDoc({ tracks: [trackAt(0), trackAt(1), trackAt(2, { name: 'Trois' })], phrases: [phrase({ id: 'x', trackId: 2, startTime: 0, endTime: 1 })] }));
		expect(removeTrack(1)).toEqual({ ok: true });
		expect(doc().timeline.tracks.map((t) => [t.id, t.name])).toEqual([[0, 'Piste 1'], [1, 'Trois']]);
		expect(doc().phrases[0].trackId).toBe(1);
	});

	it('removing after a merge moves the phrases and records two steps', () => {
		open(makeDoc({ tracks: [trackAt(0), trackAt(1)], phrases: [phrase({ id: 'x', trackId: 1, startTime: 0, endTime: 1 })] }));
		expect(removeTrackAfterMerge(1, 0)).toEqual({ ok: true });
		expect(labels().slice(1)).toEqual(['Répliques déplacées vers une piste', 'Piste supprimée']);
		expect(doc().timeline.tracks.length).toBe(1);
	});

	it('reordering [2, 0, 1] makes old track 2 the first and rewrites track ids', () => {
		open(makeDoc({
			tracks: [trackAt(0, { name: 'A' }), trackAt(1, { name: 'B' }), trackAt(2, { name: 'C' })],
			phrases: [0, 1, 2].map((t) => phrase({ id: `on${t}`, trackId: t, startTime: t, endTime: t + 0.5 }))
		}));
		expect(reorderTracks([2, 0, 1])).toBe(true);
		expect(doc().timeline.tracks.map((t) => [t.id, t.name])).toEqual([[0, 'C'], [1, 'A'], [2, 'B']]);
		expect(doc().phrases.map((p) => [p.id, p.trackId])).toEqual([['on0', 1], ['on1', 2], ['on2', 0]]);
	});

	it('a reorder list of the wrong length is refused with its log line', () => {
		open(makeDoc({ tracks: [trackAt(0), trackAt(1)] }));
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(reorderTracks([1])).toBe(false);
		expect(warn).toHaveBeenCalledWith('[reorderTracks] orderedIds length mismatch; aborting');
		warn.mockRestore();
	});

	it('binding, renaming and resetting a track', () => {
		open(makeDoc({ roles: [role({ id: 'r1', name: 'Nadia', color: '#123456' })], tracks: [trackAt(0), trackAt(1)] }));
		assignRoleToTrack(0, 'r1');
		expect(doc().timeline.tracks[0]).toMatchObject({ roleId: 'r1', name: 'Nadia', color: '#123456' });
		expect(assignRoleToTrack(0, 'r1')).toBe(false);
		setTrackColor(0, '#ffffff');
		expect(doc().timeline.tracks[0]).toMatchObject({ color: '#ffffff', colorIsCustom: true });
		resetTrackRolePreset(0);
		expect(doc().timeline.tracks[0]).toEqual({ id: 0, name: 'Nadia', isVisible: true, isLocked: false, height: 56, nameIsCustom: true });
		expect(renameTrack(1, '   ')).toBe(false);
		renameTrack(1, ' Voix off ');
		expect(doc().timeline.tracks[1]).toMatchObject({ name: 'Voix off', nameIsCustom: true });
	});

	it('a phrase moved onto a bound track takes its role; moves leaving the range do nothing', () => {
		open(makeDoc({
			roles: [role({ id: 'r1' }), role({ id: 'r2' })],
			tracks: [trackAt(0), trackAt(1, { roleId: 'r2' })],
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 0, endTime: 1 }), phrase({ id: 'b', roleId: 'r1', trackId: 1, startTime: 2, endTime: 3 })]
		}));
		expect(moveSelectedPhrasesTrack(['a', 'b'], 1)).toBe(false);
		assignPhraseToTrack('a', 1);
		expect(doc().phrases[0]).toMatchObject({ trackId: 1, roleId: 'r2' });
	});
});

describe('roles', () => {
	function withRoles() {
		return makeDoc({
			roles: [role({ id: 'r1', name: 'Nadia', sortOrder: 0 }), role({ id: 'r2', name: 'Paul', sortOrder: 1 })],
			tracks: [trackAt(0, { roleId: 'r1', name: 'Nadia' }), trackAt(1, { roleId: 'r1', name: 'Mon nom', nameIsCustom: true })],
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 0, endTime: 1 }), phrase({ id: 'b', roleId: 'r2', startTime: 2, endTime: 3 })],
			loops: [loop('l1', 0, 5, 1, { roleIds: ['r1', 'r2'] })]
		});
	}

	it('renaming a role renames its bound tracks except one the user named', () => {
		open(withRoles());
		updateRole('r1', { name: ' Nadine ', color: '#00ff00' });
		expect(doc().timeline.tracks.map((t) => [t.name, t.color])).toEqual([['Nadine', '#00ff00'], ['Mon nom', '#00ff00']]);
	});

	it('deleting a role deletes its phrases, unbinds tracks, cleans loops; undo brings them back', () => {
		open(withAdaptation(withRoles()));
		deleteRole('r1');
		const d = doc();
		expect(d.phrases.map((p) => p.id)).toEqual(['b']);
		expect(d.timeline.tracks[0]).not.toHaveProperty('roleId');
		expect(d.timeline.tracks[0].name).toBe('Nadia');
		expect(d.loops[0].roleIds).toEqual(['r2']);
		expect(d.adaptation!.versions[0].phrases.map((p) => p.id)).toEqual(['v-en-b']);
		expect(Object.keys(d.adaptation!.versions[0].cues)).toEqual(['v-en-b']);
		undo();
		expect(doc().phrases.map((p) => p.id)).toEqual(['a', 'b']);
		expect(doc().roles.length).toBe(2);
		expect(doc().adaptation!.versions[0].phrases.length).toBe(2);
	});

	it('a track whose role was deleted keeps its name through save and reopen once another role takes that name', async () => {
		open(withRoles());
		deleteRole('r1');
		const r = addRole({ name: 'Nadia', color: '#112233', font: 'Arial', isVisible: true, sortOrder: 2 });
		expect(r).toBeTruthy();
		const saved = JSON.parse(saveProjectToFile()!);
		const reopened = await readProjectDocument(JSON.parse(JSON.stringify(saved)), { yieldFrame: () => Promise.resolve() });
		expect(reopened.timeline.tracks).toEqual(saved.timeline.tracks);
		expect(reopened.timeline.tracks.map((t: { name: string }) => t.name)).toEqual(['Nadia', 'Mon nom']);
	});

	it('role order bursts coalesce under one key', () => {
		vi.useFakeTimers();
		open(withRoles());
		updateRolesOrder(['r2', 'r1'], { coalesce: true });
		updateRolesOrder(['r1', 'r2'], { coalesce: true });
		updateRolesOrder(['r2', 'r1'], { coalesce: true });
		vi.advanceTimersByTime(600);
		expect(labels().slice(1)).toEqual(['Ordre des rôles modifié']);
		vi.useRealTimers();
	});

	it('categories: an existing trimmed name is answered; deleting one frees its roles', () => {
		open(withRoles());
		const cat = addRoleCategory(' Principaux ')!;
		expect(cat).toMatchObject({ name: 'Principaux', sortOrder: 0 });
		expect(addRoleCategory('Principaux')).toBe(cat);
		expect(addRoleCategory('Autres')!.sortOrder).toBe(1);
		updateRole('r1', { categoryId: cat.id });
		deleteRoleCategory(cat.id);
		expect(doc().roles[0]).not.toHaveProperty('categoryId');
	});

	it('hiding a role in an episode works only in a series and is not undoable', () => {
		open(withRoles());
		expect(setRoleHiddenInEpisode('r1', true)).toBe(false);
		const d = withRoles();
		d.metadata.seriesId = 'serie';
		open(d);
		expect(setRoleHiddenInEpisode('r1', true)).toBe(true);
		expect(doc().ui.hiddenRoleIds).toEqual(['r1']);
		expect(dirty()).toBe(true);
		expect(pastCount()).toBe(0);
	});
});

describe('loops, bookmarks and signs', () => {
	it('bookmarks and loops refuse times that a file could not hold', () => {
		open(makeDoc({ bookmarks: [bookmark('b1', 2)], loops: [loop('l1', 1, 3, 1)] }));
		const before = doc();
		expect(addBookmark({ timecode: Number.NaN, timecodeString: '', label: '', source: 'manual' })).toBeNull();
		expect(updateBookmark('b1', { timecode: Number.POSITIVE_INFINITY })).toBe(false);
		expect(addLoop({ label: '', startTime: 4, endTime: 4, startTC: '', endTC: '', roleIds: [] })).toBeNull();
		expect(updateLoop('l1', { endTime: Number.NaN })).toBe(false);
		expect(updateLoop('l1', { startTime: 5 })).toBe(false);
		expect(doc()).toBe(before);
		expect(pastCount()).toBe(0);
	});

	it('a loop moved before another takes the lower number; the active loop follows', () => {
		open(makeDoc({ loops: [loop('a', 5, 6, 1), loop('b', 10, 12, 2)] }));
		activeLoop.set(doc().loops[1]);
		updateLoop('b', { startTime: 1 });
		expect(doc().loops.map((l) => [l.id, l.autoNumber])).toEqual([['a', 2], ['b', 1]]);
		expect(doc().loops[1].startTC).toBe('00:00:01:00');
		expect(get(activeLoop)?.autoNumber).toBe(1);
		deleteLoop('b');
		expect(get(activeLoop)).toBeNull();
		expect(doc().loops[0].autoNumber).toBe(1);
	});

	it('a new loop gets the next number, then its rank; a loop at the playhead lasts 10 s', () => {
		open(makeDoc({ loops: [loop('a', 20, 21, 1)] }));
		expect(addLoop({ label: 'x', startTime: 2, endTime: 3, startTC: '', endTC: '', roleIds: [] })!.autoNumber).toBe(1);
		const l = addLoopAtTime(55)!;
		expect([l.startTime, l.endTime, l.autoNumber, l.label]).toEqual([55, 60, 3, '']);
		expect(labels().at(-1)).toBe('Boucle créée');
	});

	it('custom signs: built-in and existing codes are refused; renaming reports why', () => {
		open(makeDoc());
		expect(addCustomSign('BO')).toBe(false);
		expect(addCustomSign('  cri ', ' Cri ')).toBe(true);
		expect(addCustomSign('cri')).toBe(false);
		addCustomSign('toux');
		expect(doc().customSigns).toEqual([{ code: 'cri', label: 'Cri' }, { code: 'toux' }]);
		expect(renameCustomSign('cri', 'toux')).toEqual({ ok: false, reason: 'collision' });
		expect(renameCustomSign('cri', 'rire')).toEqual({ ok: false, reason: 'collision' });
		expect(renameCustomSign('ghost', 'x')).toEqual({ ok: false, reason: 'not-found' });
		expect(renameCustomSign('cri', '  ')).toEqual({ ok: false, reason: 'invalid' });
		expect(renameCustomSign('cri', 'hurlement')).toEqual({ ok: true });
		expect(doc().customSigns[0]).toEqual({ code: 'hurlement', label: 'Cri' });
	});
});

describe('start timecode and time shift', () => {
	function timed() {
		return makeDoc({
			phrases: [phrase({ id: 'a', startTime: 12, endTime: 14 }), phrase({ id: 'b', startTime: 20, endTime: 22 })],
			loops: [loop('l', 15, 18, 1)],
			bookmarks: [bookmark('m', 30)]
		});
	}

	it('the start offset is rounded to whole frames and every timecode follows', () => {
		open(timed());
		setStartTimecodeOffset(3600.01);
		expect(doc().timeline.startTimecodeOffset).toBe(3600);
		expect(doc().phrases[0].startTC).toBe('01:00:12:00');
		expect(doc().loops[0].endTC).toBe('01:00:18:00');
		expect(doc().bookmarks[0].timecodeString).toBe('01:00:30:00');
		expect(setStartTimecodeOffset(3600.001)).toBe(false);
		expect(setStartTimecodeOffset(-5)).toBe(true);
		expect(doc().timeline.startTimecodeOffset).toBe(0);
	});

	it('a shift dragged to -100 s stops at -12 s; cancelling restores times and the modified flag', () => {
		open(timed());
		const bounds = beginRezeruShift()!;
		expect(bounds).toEqual({ minOffset: -12, maxOffset: 30, fps: 25 });
		setRezeruShiftOffset(-100);
		expect(doc().phrases.map((p) => p.startTime)).toEqual([0, 8]);
		expect(doc().bookmarks[0]).toMatchObject({ timecode: 18, timecodeString: '00:00:18:00' });
		expect(get(isDirty)).toBe(true);
		expect(pastCount()).toBe(0);
		cancelRezeruShift();
		expect(doc().phrases.map((p) => p.startTime)).toEqual([12, 20]);
		expect(doc().phrases[0].startTC).toBe('00:00:12:00');
		expect(get(isDirty)).toBe(false);
	});

	it('committing a shift records one step that undo reverts', () => {
		open(timed());
		beginRezeruShift();
		setRezeruShiftOffset(1.013);
		setRezeruShiftOffset(2.01);
		expect(doc().loops[0].startTime).toBeCloseTo(17);
		expect(commitRezeruShift()).toBe(true);
		expect(labels().slice(1)).toEqual(['Décalage temporel appliqué']);
		undo();
		expect(doc().loops[0].startTime).toBe(15);
	});

	it('a real-time handler receives the preview and the end; a refusal opens no shift', () => {
		open(timed());
		const preview = vi.fn();
		const finish = vi.fn();
		setStorePorts({ collaboration: { realtimeShiftHandler: () => ({ preview, finish }) } });
		beginRezeruShift();
		setRezeruShiftOffset(1);
		expect(preview).toHaveBeenCalledWith(1);
		expect(doc().phrases[0].startTime).toBe(12);
		commitRezeruShift();
		expect(finish).toHaveBeenCalledWith(true);
		setStorePorts({ collaboration: { realtimeShiftHandler: () => false } });
		expect(beginRezeruShift()).toBeNull();
	});

	it('the shift also moves adaptation phrases and their source fingerprints', () => {
		const d = withAdaptation(timed());
		d.adaptation!.versions[0].cues['v-en-a'].sourceFingerprints = { a: JSON.stringify(['t', null, 12, 14, [['t', 12, 14, null, false, false, false]]]) };
		open(d);
		beginRezeruShift();
		setRezeruShiftOffset(1);
		const v = doc().adaptation!.versions[0];
		expect(v.phrases[0].startTime).toBe(13);
		expect(JSON.parse(v.cues['v-en-a'].sourceFingerprints.a)).toEqual(['t', null, 13, 15, [['t', 13, 15, null, false, false, false]]]);
		cancelRezeruShift();
	});
});

describe('track distribution through the store', () => {
	it('spreads overlapping phrases of talking roles and binds the tracks', () => {
		open(makeDoc({
			roles: [role({ id: 'r1', name: 'Nadia' }), role({ id: 'r2', name: 'Paul' })],
			tracks: [trackAt(0), trackAt(1)],
			phrases: [
				phrase({ id: 'a', roleId: 'r1', startTime: 0, endTime: 2 }),
				phrase({ id: 'b', roleId: 'r2', startTime: 1, endTime: 3 })
			]
		}));
		const result = applyTrackDistribution(null, 4)!;
		expect(result).not.toBeNull();
		const d = doc();
		const trackOf = (id: string) => d.phrases.find((p) => p.id === id)!.trackId;
		expect(trackOf('a')).not.toBe(trackOf('b'));
		expect(d.timeline.tracks.find((t) => t.id === trackOf('a'))).toMatchObject({ roleId: 'r1', name: 'Nadia' });
		expect(labels().at(-1)).toBe('Répartition des répliques optimisée');
		expect(applyTrackDistribution(null, 4)).toBeNull();
	});
});
