import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg, trackAt } from '../../document/fixtures/builders';
import { parseTimecode } from '../../document/timecode';
import type { BandCommand } from '../../document/bandCommand';
import { open, pastCount } from '../../state/testing';
import { currentProject, flushCoalescedHistory, playheadTime, selectPhrase, selectedSegmentBoundaryState } from '../../state/projectStore';
import { createKeyboardHandlers, dubbingKeyOf, splitIndexAt, type KeyboardContext } from './handlers';
import { bandSelection } from './selection';
import { timecodeTarget } from './timecodeEntry';
import { createComparePort, createRoleFocusPort, createScopePort, nextCueToReview, type BandData } from './editingPorts';

function context(over: Partial<KeyboardContext> = {}) {
	const calls: string[] = [];
	const ctx: KeyboardContext = {
		view: () => 'edit',
		adaptationActive: () => false,
		pdfImportOpen: () => false,
		isPreview: () => false,
		readOnly: () => false,
		peerEditing: () => null,
		notice: (m) => void calls.push(`notice ${m}`),
		track: () => {},
		video: { paused: () => true, play: () => {}, pause: () => {}, time: () => 0, setTime: () => {}, duration: () => 0 },
		flushInspector: () => true,
		realtimeUndo: { active: () => false, undo: () => {}, redo: () => {} },
		applyInspectorStyle: () => {},
		actions: {
			save: () => void calls.push('save'),
			saveAs: () => {},
			newProject: () => {},
			openProjectFile: () => {},
			chooseVideo: () => {},
			openExport: () => {},
			togglePreviewFullscreen: () => {},
			setMode: () => {},
			showTab: () => {},
			goToTimecode: () => {},
			replace: () => {},
			openRolePicker: () => {},
			openSignPicker: () => {},
			collab: { follow: () => {}, toggleSession: () => {}, call: () => {} }
		},
		...over
	};
	const handlers = createKeyboardHandlers(ctx);
	const press = (action: string) => handlers.find((h) => h.action === action)!.onTrigger();
	return { press, calls, handlers };
}

const doc = () => currentProject && get(currentProject)!;

beforeEach(() => {
	open(
		makeDoc({
			tracks: [trackAt(0), trackAt(1)],
			phrases: [phrase({ id: 'a', startTime: 1, endTime: 3, text: 'Bonjour' }), phrase({ id: 'b', startTime: 5, endTime: 6, text: 'Salut' })],
			totalDuration: 120
		})
	);
	bandSelection.clear();
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('enabling', () => {
	it.each([
		['adaptation active: adding a bookmark works', true, 'addBookmark', 1, 2],
		['adaptation active: delete does nothing', true, 'delete', 0, 2],
		['band workspace: delete removes the selected phrase', false, 'delete', 0, 1]
	] as const)('%s', (_name, adaptation, action, bookmarks, phrases) => {
		selectPhrase('a');
		context({ adaptationActive: () => adaptation }).press(action);
		expect(doc().bookmarks.length).toBe(bookmarks);
		expect(doc().phrases.length).toBe(phrases);
	});

	it('with the PDF import dialog open even save does nothing', () => {
		const { press, calls, handlers } = context({ pdfImportOpen: () => true });
		press('save');
		expect(calls).toEqual([]);
		expect(handlers.find((h) => h.action === 'save')!.enabled!()).toBe(false);
	});

	it('preview refuses edits and read-only refuses them silently', () => {
		selectPhrase('a');
		context({ isPreview: () => true }).press('delete');
		context({ readOnly: () => true }).press('newLine');
		expect(doc().phrases.length).toBe(2);
	});

	it('a collaborator editing the phrase refuses the cut with a notice', () => {
		selectPhrase('a');
		const { press, calls } = context({ peerEditing: () => 'Camille' });
		press('cut');
		expect(calls).toEqual(['notice Camille édite cette réplique.']);
		expect(doc().phrases.length).toBe(2);
	});
});

describe('moving', () => {
	it('ten presses of moveNext make one undo step and move the phrase ten frames', () => {
		selectPhrase('a');
		const before = pastCount();
		const { press } = context();
		for (let i = 0; i < 10; i++) press('moveNext');
		flushCoalescedHistory();
		expect(doc().phrases.find((p) => p.id === 'a')!.startTime).toBeCloseTo(1 + 10 / 25, 6);
		expect(pastCount()).toBe(before + 1);
	});

	it('with a selected segment boundary, moveNext moves the boundary, not the phrase', () => {
		open(makeDoc({ phrases: [phrase({ id: 'c', startTime: 0, endTime: 4, segments: [seg('Un ', 0, 2), seg('deux', 2, 4)] })] }));
		selectPhrase('c');
		selectedSegmentBoundaryState.set({ phraseId: 'c', index: 0 });
		context().press('moveNext');
		const c = doc().phrases[0];
		expect(c.startTime).toBe(0);
		expect(c.segments[0].endTime).not.toBe(2);
	});

	it('without a selected phrase a move asks for one', () => {
		const { press, calls } = context();
		press('moveNext');
		expect(calls).toEqual(['notice Sélectionnez une réplique']);
	});
});

describe('splitting', () => {
	it.each([
		['40 % into a 10-character segment after 12 characters', 2 + 0.4 * 2, 16],
		['exactly on a boundary', 2, null]
	])('%s', (_name, t, expected) => {
		const p = { segments: [seg('douze lettre', 0, 2), seg('dix lettre', 2, 4)] };
		expect(splitIndexAt(p, t)).toBe(expected);
	});

	it('split at caret outside the phrase tells so', () => {
		selectPhrase('a');
		playheadTime.set(4);
		const { press, calls } = context();
		press('splitAtCaret');
		expect(calls).toEqual(["notice Le playhead n'est pas dans la réplique sélectionnée"]);
	});
});

describe('go to timecode', () => {
	const parse = (tc: string) => parseTimecode(tc, 0, 25);
	it.each([
		['00:01:00:00', 120, { ok: true, seconds: 60 }],
		['1:00:00', 120, { ok: false, error: 'Format invalide (attendu : hh:mm:ss:ff)' }],
		[' 00:10:00:00 ', 120, { ok: true, seconds: 120 }],
		['00:10:00:00', 0, { ok: true, seconds: 600 }]
	])('%s', (text, total, expected) => {
		expect(timecodeTarget(text, parse, total)).toEqual(expected);
	});
});

describe('dubbing keys', () => {
	const key = (code: string, over: Partial<KeyboardEvent> = {}, recording = false) =>
		dubbingKeyOf({ code, repeat: false, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, target: document.body, ...over } as KeyboardEvent, recording);
	it.each([
		['R records', () => key('KeyR'), 'record'],
		['R in a text field does not record', () => key('KeyR', { target: document.createElement('input') }), null],
		['held ArrowRight repeats next', () => key('ArrowRight', { repeat: true }), 'next'],
		['held R does not repeat', () => key('KeyR', { repeat: true }), null],
		['Escape only cancels while recording', () => key('Escape'), null],
		['Escape while recording', () => key('Escape', {}, true), 'cancel'],
		['Ctrl+R is not a dubbing key', () => key('KeyR', { ctrlKey: true }), null]
	])('%s', (_name, run, expected) => {
		expect(run()).toBe(expected);
	});
});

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
