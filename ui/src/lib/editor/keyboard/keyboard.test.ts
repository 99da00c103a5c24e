import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg, trackAt } from '../../document/fixtures/builders';
import { parseTimecode } from '../../document/timecode';
import { open, pastCount } from '../../state/testing';
import { currentProject, flushCoalescedHistory, playheadTime, selectPhrase, selectedSegmentBoundaryState } from '../../state/projectStore';
import { createKeyboardHandlers, dubbingKeyOf, splitIndexAt, type KeyboardContext } from './handlers';
import { bandSelection } from '../../band/selection';
import { timecodeTarget } from './timecodeEntry';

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
		video: { paused: () => true, play: () => {}, pause: () => {}, seek: () => {}, duration: () => 0 },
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

	it('the dubbing workspace undoes and redoes, and edits nothing else of the band', () => {
		selectPhrase('a');
		context().press('delete');
		expect(doc().phrases.length).toBe(1);
		const dubbing = context({ view: () => 'dubbing' });
		dubbing.press('undo');
		expect(doc().phrases.length).toBe(2);
		dubbing.press('redo');
		expect(doc().phrases.length).toBe(1);
		dubbing.press('undo');
		selectPhrase('a');
		dubbing.press('delete');
		expect(doc().phrases.length).toBe(2);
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
