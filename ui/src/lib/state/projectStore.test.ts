import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AdaptationError } from '../document/errors';
import { makeDoc, phrase, resetIds, role, seg, trackAt, withAdaptation } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { setStorePorts } from './ports';
import {
	activeRole,
	activeTrack,
	cycleActiveTrack,
	addPhrase,
	coalesceHistoryEntry,
	commitAdaptationDocument,
	commitBandCommand,
	currentProject,
	editorMode,
	flushCoalescedHistory,
	formatProjectTimecode,
	historyState,
	isDirty,
	jumpHistory,
	movePhrase,
	openEditGesture,
	parseProjectTimecode,
	phrases,
	projectStats,
	redo,
	registerPendingEditFlusher,
	rememberTranscriptionLanguage,
	replaceAllPhrasesText,
	roles,
	saveProjectToFile,
	selectPhrase,
	setTimelineZoom,
	undo,
	updateRole,
	updateVideoSettings,
	updateTimelineSettings,
	beginRezeruShift,
	cancelRezeruShift,
	selectableRoles,
	rolePhraseCounts,
	roleLineStats,
	loopDetectedRoleIds,
	selectedSegmentBoundary,
	selectSegmentBoundary,
	importDialogueDraft,
	pushUndoSnapshot,
	beginHistoryGroup,
	endHistoryGroup,
	loadProject,
	deletePhrase,
	selectedPhrase,
	audioMaster,
	timelineBgColor,
	setPlayheadPosition,
	scrollTimelineToTime,
	nudgeSelection,
	updateProjectExport,
	updateProjectMetadata,
	setStartTimecodeOffset,
	addRoleCategory,
	addCustomSign
} from './projectStore';
import { readProjectDocument } from '../document/migrate';
import { dirty, doc, labels, open, pastCount } from './testing';

function sample(): ProjectDocument {
	return makeDoc({
		roles: [role({ id: 'r1', name: 'Alice', sortOrder: 1 }), role({ id: 'r2', name: 'Bob', sortOrder: 0 })],
		phrases: [
			phrase({ id: 'p1', roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour la compagnie' }),
			phrase({ id: 'p2', roleId: 'r2', trackId: 1, startTime: 4, endTime: 6, text: 'La la' })
		]
	});
}

beforeEach(() => {
	resetIds();
	open(sample());
});

afterEach(() => {
	vi.useRealTimers();
});

describe('edit history', () => {
	it('an edit records one step, marks the project modified and stamps it', () => {
		const before = doc();
		expect(dirty()).toBe(false);
		expect(movePhrase('p1', 1)).toBe(true);
		expect(labels()).toEqual(['Ouverture du projet', 'Déplacement de réplique']);
		expect(dirty()).toBe(true);
		expect(doc().metadata.updatedAt).not.toBe(before.metadata.updatedAt);
		expect(doc()).not.toBe(before);
		expect(before.phrases[0].startTime).toBe(1);
	});

	it('an edit that changes nothing records nothing', () => {
		expect(movePhrase('p1', 0)).toBe(false);
		expect(movePhrase('missing', 1)).toBe(false);
		expect(pastCount()).toBe(0);
		expect(dirty()).toBe(false);
	});

	it('dragging a phrase in small moves within 500 ms records one step; undo returns it', () => {
		vi.useFakeTimers();
		for (let i = 0; i < 20; i++) {
			movePhrase('p1', 0.1, { coalesce: true });
			vi.advanceTimersByTime(100);
		}
		expect(pastCount()).toBe(0);
		vi.advanceTimersByTime(500);
		expect(labels()).toEqual(['Ouverture du projet', 'Déplacement de réplique']);
		expect(doc().phrases[0].startTime).toBeCloseTo(3);
		undo();
		expect(doc().phrases[0].startTime).toBe(1);
		expect(doc().phrases[0].startTC).toBe(formatProjectTimecode(1));
	});

	it('a burst on another key flushes the pending one first', () => {
		vi.useFakeTimers();
		movePhrase('p1', 0.1, { coalesce: true });
		movePhrase('p2', 0.1, { coalesce: true });
		expect(pastCount()).toBe(1);
		vi.advanceTimersByTime(600);
		expect(pastCount()).toBe(2);
	});

	it('a burst is dropped when another project opened meanwhile', () => {
		vi.useFakeTimers();
		movePhrase('p1', 0.1, { coalesce: true });
		const other = makeDoc({ id: 'project-2' });
		currentProject.set(other);
		vi.advanceTimersByTime(600);
		expect(pastCount()).toBe(0);
	});

	it('a plain edit flushes the burst before its own step', () => {
		vi.useFakeTimers();
		coalesceHistoryEntry('role-r1:name', 'Rôle modifié');
		updateRole('r1', { name: 'Alicia' }, { coalesce: true });
		movePhrase('p2', 1);
		expect(labels()).toEqual(['Ouverture du projet', 'Rôle modifié', 'Déplacement de réplique']);
	});

	it('undo and redo restore the editable content and set the modified flag', () => {
		movePhrase('p1', 1);
		updateRole('r1', { name: 'Alicia' });
		undo();
		expect(doc().roles[0].name).toBe('Alice');
		expect(doc().phrases[0].startTime).toBe(2);
		undo();
		expect(doc().phrases[0].startTime).toBe(1);
		redo();
		redo();
		expect(doc().roles[0].name).toBe('Alicia');
		expect(dirty()).toBe(true);
	});

	it('undo keeps a total duration that a new video set since', () => {
		movePhrase('p1', 1);
		updateVideoSettings({ source: { path: '/v.mp4', filename: 'v.mp4', duration: 120, fps: 25, dimensions: { width: 1, height: 1 } } });
		updateTimelineSettings({ totalDuration: 120 });
		undo();
		expect(doc().timeline.totalDuration).toBe(120);
		expect(doc().phrases[0].startTime).toBe(1);
	});

	it('undo restores the total duration while the video is the same', () => {
		pushUndoSnapshot('Durée');
		updateTimelineSettings({ totalDuration: 90 });
		undo();
		expect(doc().timeline.totalDuration).toBe(60);
	});

	it('undo, redo and jumps wait while an edit gesture or a time shift is open', () => {
		movePhrase('p1', 1);
		const close = openEditGesture();
		expect(undo()).toBe(false);
		expect(jumpHistory(0)).toBe(false);
		close();
		close();
		expect(beginRezeruShift()).not.toBeNull();
		expect(undo()).toBe(false);
		cancelRezeruShift();
		expect(undo()).toBe(true);
		expect(redo()).toBe(true);
	});

	it('loading a project discards an open edit gesture and time shift of the previous one', () => {
		const close = openEditGesture();
		expect(beginRezeruShift()).not.toBeNull();
		open(sample());
		movePhrase('p1', 1);
		expect(undo()).toBe(true);
		// The old gesture closing later leaves the new project's gestures alone.
		const mine = openEditGesture();
		close();
		expect(redo()).toBe(false);
		mine();
		expect(redo()).toBe(true);
	});

	it('a realtime time shift is told to finish without keeping when another project loads', () => {
		const finish = vi.fn();
		setStorePorts({ collaboration: { realtimeShiftHandler: () => ({ preview: () => {}, finish }) } });
		expect(beginRezeruShift()).not.toBeNull();
		loadProject(sample());
		expect(finish).toHaveBeenCalledWith(false);
		movePhrase('p1', 1);
		expect(undo()).toBe(true);
	});

	it('pending edit flushers run before undo; one that throws does not stop it', () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const order: string[] = [];
		const offA = registerPendingEditFlusher(() => {
			throw new Error('brouillon');
		});
		const offB = registerPendingEditFlusher(() => {
			order.push('b');
			movePhrase('p2', 1);
		});
		movePhrase('p1', 1);
		undo();
		expect(order).toEqual(['b']);
		expect(error).toHaveBeenCalledWith('[history] validation différée échouée', expect.any(Error));
		// The draft committed by the flusher is the step undone.
		expect(doc().phrases[1].startTime).toBe(4);
		expect(doc().phrases[0].startTime).toBe(2);
		offA();
		offB();
		error.mockRestore();
	});

	it('200 additions inside a labelled group make one step whose undo removes them all', () => {
		beginHistoryGroup('Sous-titres importés');
		for (let i = 0; i < 200; i++) addPhrase({ trackId: 0, startTime: 10 + i, endTime: 10.5 + i, startTC: '', endTC: '', text: 'x', formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text: 'x', startTime: 10 + i, endTime: 10.5 + i }] });
		endHistoryGroup();
		expect(pastCount()).toBe(1);
		expect(get(historyState).presentLabel).toBe('Sous-titres importés');
		expect(doc().phrases).toHaveLength(202);
		undo();
		expect(doc().phrases.map((p) => p.id)).toEqual(['p1', 'p2']);
	});

	it('jumpHistory walks several steps at once', () => {
		movePhrase('p1', 1);
		movePhrase('p1', 1);
		movePhrase('p1', 1);
		expect(jumpHistory(0)).toBe(true);
		expect(doc().phrases[0].startTime).toBe(1);
		expect(get(historyState).past.length).toBe(0);
		expect(jumpHistory(2)).toBe(true);
		expect(doc().phrases[0].startTime).toBe(3);
		expect(jumpHistory(99)).toBe(true);
		expect(doc().phrases[0].startTime).toBe(4);
	});

	it('an undo that would change a refused adaptation is put back and reported', () => {
		const errors: string[] = [];
		const multilingual = withAdaptation(sample());
		open(multilingual);
		setStorePorts({ notices: { error: (m) => errors.push(m) } });
		const base = doc();
		const next = structuredClone(base);
		next.adaptation!.versions[0].name = 'English';
		commitAdaptationDocument(next, base, 'Version renommée');
		setStorePorts({
			collaboration: {
				assertAdaptationAccess: () => {
					throw new AdaptationError('ACCESS_DENIED', 'Ce projet est en lecture seule.');
				}
			}
		});
		expect(undo()).toBe(false);
		expect(doc().adaptation!.versions[0].name).toBe('English');
		expect(labels()).toEqual(['Ouverture du projet', 'Version renommée']);
		expect(errors).toEqual(['Ce projet est en lecture seule.']);
	});
});

describe('commit path of bands and adaptations', () => {
	it('refuses a stale base even when the content is equal', () => {
		const base = doc();
		movePhrase('p1', 1);
		undo();
		expect(() => commitAdaptationDocument(structuredClone(base), base, 'x')).toThrowError(
			expect.objectContaining({ code: 'STALE_PROJECT', message: 'Le projet a changé. Vérifiez la modification avant de réessayer.' })
		);
	});

	it('refuses a document of another project', () => {
		const base = doc();
		const next = { ...structuredClone(base), metadata: { ...base.metadata, id: 'other' } };
		expect(() => commitAdaptationDocument(next, base, 'x')).toThrowError(expect.objectContaining({ code: 'STALE_PROJECT' }));
	});

	it('an equal document records nothing; a changed one records one step', () => {
		const base = doc();
		expect(commitAdaptationDocument(structuredClone(base), base, 'Rien')).toBe(false);
		expect(pastCount()).toBe(0);
		const next = structuredClone(base);
		next.phrases[0].text = 'Bonsoir';
		next.phrases[0].segments[0].text = 'Bonsoir';
		expect(commitAdaptationDocument(next, base, 'Texte adapté')).toBe(true);
		expect(labels().at(-1)).toBe('Texte adapté');
		expect(dirty()).toBe(true);
	});

	it('a band command putting a segment outside its phrase is refused and changes nothing', () => {
		const before = doc();
		const bad = structuredClone(before.phrases[0]);
		bad.segments = [seg('Bonjour la compagnie', 1, 3.5)];
		expect(() => commitBandCommand({ kind: 'source' }, { kind: 'replace-cues', upserts: [bad], deleteIds: [] }, 'Bande')).toThrowError(
			expect.objectContaining({ name: 'AdaptationError', message: 'Un segment sort de sa réplique.' })
		);
		expect(doc()).toBe(before);
	});

	it('without a project a band command fails with NO_PROJECT', async () => {
		const { unloadProject } = await import('./projectStore');
		unloadProject();
		expect(() => commitBandCommand({ kind: 'source' }, { kind: 'merge-cues', ids: [] }, 'x')).toThrowError(
			expect.objectContaining({ code: 'NO_PROJECT', message: 'Aucun projet ouvert.' })
		);
	});

	it('deleting a phrase of a version on a locked track of that version is refused', () => {
		open(withAdaptation(sample()));
		const v = doc().adaptation!.versions[0];
		const lockedDoc = structuredClone(doc());
		lockedDoc.adaptation!.versions[0].tracks[0].isLocked = true;
		currentProject.set(lockedDoc);
		expect(() =>
			commitBandCommand({ kind: 'adaptation', versionId: v.id }, { kind: 'replace-cues', upserts: [], deleteIds: [v.phrases[0].id] }, 'Suppr')
		).toThrowError(expect.objectContaining({ code: 'TRACK_LOCKED', message: 'Une piste sélectionnée est verrouillée.' }));
		// A phrase on an unlocked track of the same version can go.
		expect(
			commitBandCommand({ kind: 'adaptation', versionId: v.id }, { kind: 'replace-cues', upserts: [], deleteIds: [v.phrases[1].id] }, 'Suppr')
		).toBe(true);
		expect(doc().adaptation!.versions[0].cues).not.toHaveProperty(v.phrases[1].id);
	});

	it('slice and merge through band commands round-trip the text', () => {
		commitBandCommand({ kind: 'source' }, { kind: 'slice-cue', id: 'p1', time: 2, textIndex: 8 }, 'Couper');
		const [left, right] = doc().phrases;
		expect([left.text, right.text]).toEqual(['Bonjour ', 'la compagnie']);
		expect([left.endTime, right.startTime]).toEqual([2, 2]);
		expect(right.startTC).toBe(formatProjectTimecode(2));
		commitBandCommand({ kind: 'source' }, { kind: 'merge-cues', ids: [left.id, right.id] }, 'Fusion');
		expect(doc().phrases[0].text).toBe('Bonjour la compagnie');
		expect(doc().phrases.length).toBe(2);
	});

	it('validate belongs to versions only', () => {
		expect(() => commitBandCommand({ kind: 'source' }, { kind: 'validate', ids: ['p1'], value: true }, 'x')).toThrowError(
			expect.objectContaining({ code: 'SOURCE_READ_ONLY', message: 'Cette action concerne une adaptation.' })
		);
	});
});

describe('replace all (styles follow the replacements)', () => {
	function styled(): ProjectDocument {
		return withAdaptation(
			makeDoc({
				roles: [role({ id: 'r1' })],
				phrases: [
					phrase({
						id: 'p1',
						roleId: 'r1',
						startTime: 0,
						endTime: 2,
						segments: [seg('Le LA est là, la', 0, 2, { runs: [{ start: 3, end: 5, bold: true }, { start: 14, end: 16, italic: true }] })],
						formatting: { isBold: true, isItalic: true, hasUnderline: false }
					})
				]
			})
		);
	}

	it('replaces every occurrence without regard to case and keeps runs inside the text', () => {
		open(styled());
		expect(replaceAllPhrasesText('LA', 'sol')).toBe(2);
		const p = doc().phrases[0];
		expect(p.text).toBe('Le sol est là, sol');
		expect(p.segments[0].runs).toEqual([{ start: 3, end: 6, bold: true }, { start: 15, end: 18, italic: true }]);
		expect(labels().at(-1)).toBe('Texte remplacé');
		// The multilingual document still passes its checks, so the next save works.
		expect(() => saveProjectToFile()).not.toThrow();
	});

	it('a shorter replacement never leaves a run past the end', () => {
		open(styled());
		replaceAllPhrasesText('la', '');
		const s = doc().phrases[0].segments[0];
		expect(s.text).toBe('Le  est là, ');
		expect(s.runs).toBeUndefined();
		expect(doc().phrases[0].formatting).toMatchObject({ isBold: false, isItalic: false });
		expect(() => saveProjectToFile()).not.toThrow();
	});

	it('the text is inserted as typed and nothing is recorded without a match', () => {
		expect(replaceAllPhrasesText('le', 'la')).toBe(0);
		expect(replaceAllPhrasesText('', 'x')).toBe(0);
		expect(pastCount()).toBe(0);
		expect(replaceAllPhrasesText('bonjour', 'SALUT')).toBe(1);
		expect(doc().phrases[0].text).toBe('SALUT la compagnie');
	});

	it.each<[string, string, string, Array<{ text: string; runs?: unknown }>]>([
		[
			// "r ch" starts in the plain "Bonjou" piece: the longer replacement is plain.
			'a match running from plain into bold text',
			'r ch',
			'R-CH',
			[{ text: 'BonjouR-CHat', runs: [{ start: 10, end: 12, bold: true }] }, { text: ' noir', runs: [{ start: 1, end: 5, italic: true }] }]
		],
		[
			'a match inside the second segment takes its italic',
			'OI',
			'oiseau',
			[{ text: 'Bonjour chat', runs: [{ start: 8, end: 12, bold: true }] }, { text: ' noiseaur', runs: [{ start: 1, end: 9, italic: true }] }]
		],
		[
			'a match swallowing a whole styled piece',
			'chat',
			'',
			[{ text: 'Bonjour ' }, { text: ' noir', runs: [{ start: 1, end: 5, italic: true }] }]
		]
	])('replace all over two styled segments: %s', (_n, search, replacement, expected) => {
		open(
			withAdaptation(
				makeDoc({
					phrases: [
						phrase({
							id: 'p1',
							startTime: 0,
							endTime: 2,
							segments: [
								seg('Bonjour chat', 0, 1, { runs: [{ start: 8, end: 12, bold: true }] }),
								seg(' noir', 1, 2, { runs: [{ start: 1, end: 5, italic: true }] })
							]
						})
					]
				})
			)
		);
		expect(replaceAllPhrasesText(search, replacement)).toBe(1);
		const p = doc().phrases[0];
		expect(p.segments.map((s) => (s.runs ? { text: s.text, runs: s.runs } : { text: s.text }))).toEqual(expected);
		expect(p.text).toBe(expected.map((s) => s.text).join(''));
		expect(() => saveProjectToFile()).not.toThrow();
	});

	it('a match whose replacement leaves the text as it was records nothing', () => {
		open(makeDoc({ phrases: [phrase({ id: 'a', startTime: 0, endTime: 1, text: 'la' })] }));
		const before = doc();
		replaceAllPhrasesText('LA', 'la');
		expect(doc()).toBe(before);
		expect(pastCount()).toBe(0);
		expect(dirty()).toBe(false);
	});

	it('occurrences do not overlap', () => {
		open(makeDoc({ phrases: [phrase({ id: 'a', startTime: 0, endTime: 1, text: 'aaaa' })] }));
		expect(replaceAllPhrasesText('aa', 'b')).toBe(2);
		expect(doc().phrases[0].text).toBe('bb');
	});
});

describe('documents read from files', () => {
	it('undoing every step gives back the file as it was read, optional parts absent included', async () => {
		const file = sample() as unknown as Record<string, unknown>;
		delete file.customSigns;
		delete file.roleCategories;
		delete (file.timeline as Record<string, unknown>).startTimecodeOffset;
		open(await readProjectDocument(JSON.parse(JSON.stringify(file)), { yieldFrame: () => Promise.resolve() }));
		// A save stamps the time; recovery compares the rest.
		const content = () => {
			const saved = JSON.parse(saveProjectToFile()!);
			delete saved.metadata.updatedAt;
			return JSON.stringify(saved, null, 2);
		};
		const before = content();
		expect(before).not.toContain('startTimecodeOffset');
		expect(before).not.toContain('roleCategories');
		const steps = [
			() => movePhrase('p1', 1),
			() => setStartTimecodeOffset(3600),
			() => !!addRoleCategory('Principaux'),
			() => addCustomSign('§', 'respiration'),
			() => updateRole('r1', { name: 'ALICE' })
		];
		for (const step of steps) expect(step()).toBe(true);
		for (let i = 0; i < steps.length; i++) expect(undo()).toBe(true);
		expect(content()).toBe(before);
		while (redo());
		for (let i = 0; i < steps.length; i++) undo();
		expect(content()).toBe(before);
	});

	it('after reading a file with twin phrase ids, moving or deleting one leaves the other', async () => {
		const file = makeDoc({ phrases: [phrase({ id: 'dup', startTime: 1, endTime: 2 }), phrase({ id: 'dup', startTime: 5, endTime: 6 })] });
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		open(await readProjectDocument(JSON.parse(JSON.stringify(file)), { yieldFrame: () => Promise.resolve() }));
		warn.mockRestore();
		movePhrase('dup', 1);
		expect(doc().phrases.map((p) => p.startTime)).toEqual([2, 5]);
		deletePhrase('dup');
		expect(doc().phrases.map((p) => p.startTime)).toEqual([5]);
	});
});

describe('views', () => {
	it('a playhead write reaches no view that does not read the playhead', () => {
		const seen = new Map<string, number>();
		const views = { projectStats, selectedPhrase, activeTrack, activeRole, selectableRoles, audioMaster, timelineBgColor, phrases };
		const stop = Object.entries(views).map(([name, v]) =>
			(v as { subscribe: (fn: () => void) => () => void }).subscribe(() => seen.set(name, (seen.get(name) ?? 0) + 1))
		);
		const before = new Map(seen);
		for (let i = 1; i <= 5; i++) setPlayheadPosition(i);
		scrollTimelineToTime(3);
		expect(seen).toEqual(before);
		selectPhrase('p2');
		expect(seen.get('selectedPhrase')).toBe(before.get('selectedPhrase')! + 1);
		expect(seen.get('projectStats')).toBe(before.get('projectStats'));
		for (const s of stop) s();
	});

	// 130,000 times are needed to pass the engine's limit on spread arguments; opening, nudging
	// and shifting each walk all of them: about a second alone, several on a loaded 2-core machine.
	it('a selection nudge and a time shift work on more times than a spread allows', { timeout: 30_000 }, () => {
		const many = Array.from({ length: 130_000 }, (_, i) => ({
			id: `b${i}`,
			timecode: 1 + i / 1000,
			timecodeString: '',
			label: '',
			source: 'manual' as const
		}));
		open({ ...sample(), bookmarks: many, timeline: { ...sample().timeline, totalDuration: 500 } });
		expect(nudgeSelection(-5, { bookmarkIds: many.map((b) => b.id) })).toBe(true);
		expect(doc().bookmarks[0].timecode).toBe(0);
		expect(beginRezeruShift()).toMatchObject({ minOffset: 0 });
		cancelRezeruShift();
	});

	it('list views notify only when their list is another object', () => {
		const seen: unknown[] = [];
		const off = roles.subscribe((r) => seen.push(r));
		movePhrase('p1', 1);
		selectPhrase('p1');
		updateRole('r1', { name: 'Alicia' });
		off();
		expect(seen.length).toBe(2);
	});

	it('activeRole falls back to the first visible selectable role', () => {
		updateTimelineSettings({ activeRoleId: 'r2' });
		expect(get(activeRole)?.id).toBe('r2');
		updateRole('r2', { isVisible: false });
		expect(get(activeRole)?.id).toBe('r1');
	});

	it('hidden roles of an episode apply only in a series', () => {
		const d = structuredClone(doc());
		d.ui.hiddenRoleIds = ['r2'];
		currentProject.set(d);
		expect(get(selectableRoles).map((r) => r.id)).toEqual(['r2', 'r1']);
		currentProject.set({ ...d, metadata: { ...d.metadata, seriesId: 's' } });
		expect(get(selectableRoles).map((r) => r.id)).toEqual(['r1']);
	});

	it('activeTrack follows the stored id, then the selected phrase, then the first visible track', () => {
		expect(get(activeTrack)?.id).toBe(0);
		selectPhrase('p2');
		expect(get(activeTrack)?.id).toBe(1);
		updateTimelineSettings({ activeTrackId: 0 });
		expect(get(activeTrack)?.id).toBe(0);
	});

	it('Tab moves on from the track the band shows as active, chosen or not', () => {
		cycleActiveTrack(1);
		expect(get(activeTrack)?.id).toBe(1);
		cycleActiveTrack(1);
		expect(get(activeTrack)?.id).toBe(0);
		updateTimelineSettings({ activeTrackId: null });
		selectPhrase('p2');
		cycleActiveTrack(1);
		expect(get(activeTrack)?.id).toBe(0);
	});

	it('statistics count words, characters, roles and coverage', () => {
		expect(get(projectStats)).toMatchObject({ cues: 2, roles: 2, tracks: 2, words: 5, chars: 22, dialogueDuration: 4, videoDuration: 60 });
		expect(get(projectStats).coverage).toBeCloseTo(4 / 60);
		expect(get(rolePhraseCounts)).toEqual({ r1: 1, r2: 1 });
		expect(get(roleLineStats).get('r1')).toEqual({ chars: 18, lines: 1 });
	});

	it('loops know the roles of the phrases they overlap', () => {
		const d = structuredClone(doc());
		d.loops = [{ id: 'l1', label: '', startTime: 2, endTime: 5, startTC: '', endTC: '', roleIds: [], autoNumber: 1 }];
		currentProject.set(d);
		expect(get(loopDetectedRoleIds).get('l1')).toEqual(['r1', 'r2']);
	});

	it('a boundary selection is null once its phrase has fewer segments', () => {
		const d = structuredClone(doc());
		d.phrases[0].segments = [seg('Bonjour ', 1, 2), seg('la compagnie', 2, 3)];
		currentProject.set(d);
		selectSegmentBoundary('p1', 0);
		expect(get(selectedSegmentBoundary)?.boundaryTime).toBe(2);
		selectSegmentBoundary('p1', 1);
		expect(get(selectedSegmentBoundary)?.index).toBe(0);
	});

	it('the phrases view is empty without a project', async () => {
		const { unloadProject } = await import('./projectStore');
		unloadProject();
		expect(get(phrases)).toEqual([]);
	});
});

describe('view state and small helpers', () => {
	it('zoom is clamped; a non-positive zoom is ignored; view changes are not modifications', () => {
		setTimelineZoom(10);
		expect([doc().timeline.zoom, doc().timeline.pixelsPerSecond]).toEqual([5, 1000]);
		setTimelineZoom(0);
		setTimelineZoom(Number.NaN);
		expect(doc().timeline.zoom).toBe(5);
		expect(dirty()).toBe(false);
		expect(pastCount()).toBe(0);
	});

	it('timecodes use the project offset and frame rate', () => {
		updateTimelineSettings({ startTimecodeOffset: 3600 });
		expect(formatProjectTimecode(1.04)).toBe('01:00:01:01');
		expect(parseProjectTimecode('01:00:01:01')).toBeCloseTo(1.04);
	});

	it('remembers a valid transcription language once, in canonical form', () => {
		expect(rememberTranscriptionLanguage('FR-fr')).toBe(true);
		expect(doc().metadata.transcriptionLanguage).toBe('fr-FR');
		expect(rememberTranscriptionLanguage('fr-FR')).toBe(false);
		expect(rememberTranscriptionLanguage('und')).toBe(false);
		expect(rememberTranscriptionLanguage('!!')).toBe(false);
		expect(labels().at(-1)).toBe('Langue de la transcription');
		undo();
		expect(doc().metadata.transcriptionLanguage).toBeUndefined();
	});

	it('the PDF dialogue import refuses another project, read-only and preview', async () => {
		await expect(importDialogueDraft({}, 'other')).rejects.toThrow('Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.');
		editorMode.set('preview');
		await expect(importDialogueDraft({}, 'project-1')).rejects.toThrow('Ouvrez le mode Bande rythmo en édition pour importer la fiche PDF.');
		editorMode.set('edit');
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		await expect(importDialogueDraft({}, 'project-1')).rejects.toThrow('Ce projet est en lecture seule.');
		setStorePorts({ collaboration: { isReadOnly: () => false, isCloudProject: () => true } });
		const merge = vi.fn((p: ProjectDocument, _d: unknown, o: { allowDurationExtension: boolean }) => ({ ...p, roles: [...p.roles, role({ id: 'new' })], _o: o }));
		setStorePorts({ imports: { mergeDialogueDraft: merge } });
		await importDialogueDraft({ lines: [] }, 'project-1');
		expect(merge.mock.calls[0][2]).toEqual({ allowDurationExtension: false });
		expect(labels().at(-1)).toBe('Fiche de dialogue PDF importée');
	});

	it('addPhrase deep-copies its input', () => {
		const input = phrase({ startTime: 10, endTime: 11, text: 'x' });
		const added = addPhrase(input)!;
		input.segments[0].text = 'changed';
		expect(doc().phrases.find((p) => p.id === added.id)!.segments[0].text).toBe('x');
		expect(added.id).not.toBe(input.id);
	});

	it('a changed export choice is a change to save; an unchanged one is not', () => {
		expect(updateProjectExport({ outputFilename: 'film.mp4' })).toBe(true);
		expect(dirty()).toBe(true);
		expect(doc().export.outputFilename).toBe('film.mp4');
		isDirty.set(false);
		expect(updateProjectExport({ outputFilename: 'film.mp4' })).toBe(false);
		expect(dirty()).toBe(false);
	});

	it('metadata given as undefined or null is cleared; required fields stay', () => {
		updateProjectMetadata({ author: 'Alice' });
		expect(updateProjectMetadata({ author: undefined })).toBe(true);
		expect(doc().metadata).not.toHaveProperty('author');
		expect(updateProjectMetadata({ name: undefined, author: null as never })).toBe(false);
		expect(doc().metadata.name).toBe('Essai');
	});

	it('flushing with nothing pending records nothing', () => {
		flushCoalescedHistory();
		expect(pastCount()).toBe(0);
		expect(get(isDirty)).toBe(false);
	});
});
