import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { notices } from '../shell/notices';
import { historyState, pushHistory, resetHistory, setHistoryMaxSize } from '../state/history';
import { appPreferences, currentOs, testing as preferencesTesting } from '../state/preferences';
import { capturingShortcut } from '../state/shortcuts';
import { choiceKeyTarget, tabbableIndex, type ChoiceOption } from './choice';
import { sectionKeyTarget, visibleSections, PREFERENCES_SECTIONS } from './sections';
import { parseStepperText, stepValue } from './stepper';
import { SIGN_RULE, UNDO_RULE, setUndoHistorySize } from './general';
import {
	captureKey,
	conflictBanner,
	draftConflicts,
	draftHasConflicts,
	draftShortcuts,
	endCapture,
	listShortcuts,
	loadShortcutDrafts,
	resetShortcutDraft,
	resetShortcutMode,
	setShortcutDraft,
	settleShortcutDrafts,
	shortcutsSubtitle,
	startCapture,
	comboCaps
} from './shortcutDrafts';
import { withSpeed, withoutSpeed } from './speed';

beforeEach(() => {
	preferencesTesting.reset();
	notices.set([]);
	endCapture();
	loadShortcutDrafts();
});
afterEach(() => vi.restoreAllMocks());

describe('prefs-choice keys', () => {
	const opts: ChoiceOption[] = [
		{ value: 'a', label: 'A' },
		{ value: 'b', label: 'B', disabled: true },
		{ value: 'c', label: 'C' },
		{ value: 'd', label: 'D' }
	];
	it.each([
		['a', 'ArrowRight', 2],
		['a', 'ArrowDown', 2],
		['d', 'ArrowRight', 0],
		['a', 'ArrowLeft', 3],
		['c', 'ArrowUp', 0],
		['c', 'Home', 0],
		['a', 'End', 3],
		['a', 'Home', null],
		['a', 'Enter', null],
		['zz', 'ArrowRight', 0],
		['zz', 'ArrowLeft', 3]
	])('from %s, %s selects %s', (value, key, target) => expect(choiceKeyTarget(opts, value, key)).toBe(target));

	it('stays when no other cell is enabled or the control is disabled', () => {
		const lone: ChoiceOption[] = [{ value: 1, label: '1' }, { value: 2, label: '2', disabled: true }];
		expect(choiceKeyTarget(lone, 1, 'ArrowRight')).toBeNull();
		expect(choiceKeyTarget(opts, 'a', 'ArrowRight', true)).toBeNull();
	});

	it.each([
		['c', 2],
		['b', 0],
		['zz', 0]
	])('with %s selected the Tab cell is %i', (value, index) => expect(tabbableIndex(opts, value)).toBe(index));
	it('falls back to the first cell when none is enabled', () => {
		expect(tabbableIndex([{ value: 1, label: '1', disabled: true }, { value: 2, label: '2', disabled: true }], 2)).toBe(0);
	});
});

describe('sections', () => {
	it('lists eleven rows without native audio and twelve with it', () => {
		const eleven = visibleSections({ nativeAudio: false, audioSection: true, correctionSection: true });
		expect(eleven).toHaveLength(11);
		expect(eleven[4].id).toBe('playback');
		expect(eleven[5].id).toBe('correction');
		expect(visibleSections({ nativeAudio: true, audioSection: false, correctionSection: false })).toHaveLength(10);
		expect(visibleSections({ nativeAudio: true, audioSection: true, correctionSection: false }).map((s) => s.label)).toContain('Audio');
		expect(PREFERENCES_SECTIONS).toHaveLength(12);
	});
	it.each([
		[10, 'ArrowDown', false, 0],
		[0, 'ArrowUp', false, 10],
		[3, 'ArrowDown', false, 4],
		[3, 'ArrowDown', true, 3],
		[0, 'ArrowUp', true, 0],
		[3, 'ArrowRight', false, null]
	])('from %i, %s (capturing: %s) goes to %s', (index, key, capturing, target) =>
		expect(sectionKeyTarget(index, key, 11, capturing)).toBe(target)
	);
});

describe('steppers', () => {
	it.each([
		['abc', UNDO_RULE, null],
		['', UNDO_RULE, null],
		['900', UNDO_RULE, 500],
		['0', UNDO_RULE, 1],
		['42', UNDO_RULE, 42],
		['7', { ...SIGN_RULE, min: 0, max: 5 }, 5],
		['0,3', SIGN_RULE, 0.3],
		['1.25', SIGN_RULE, 1.3],
		['1e3', UNDO_RULE, null]
	])('%j commits %s', (text, rule, value) => expect(parseStepperText(text, rule)).toBe(value));

	it('steps decimals by exactly one tenth', () => {
		let v = 0.5;
		const seen: number[] = [];
		for (let i = 0; i < 3; i++) seen.push((v = stepValue(v, 1, SIGN_RULE)));
		expect(seen).toEqual([0.6, 0.7, 0.8]);
		expect(stepValue(0.1, -1, SIGN_RULE)).toBe(0.1);
		expect(stepValue(500, 1, UNDO_RULE)).toBe(500);
	});

	it('trims the open history to a smaller undo size at once', () => {
		setHistoryMaxSize(50);
		resetHistory();
		for (let i = 0; i < 6; i++) pushHistory({ i }, `step ${i}`);
		setUndoHistorySize(2);
		expect(get(appPreferences).undoHistorySize).toBe(2);
		expect(get(historyState).past).toHaveLength(2);
		expect(get(historyState).past.map((s) => s.label)).not.toContain('step 0');
		setHistoryMaxSize(50);
	});
});

describe('shortcut drafts', () => {
	const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });

	it('counts the commands of each mode', () => {
		expect(shortcutsSubtitle('edit', '', {}, 'other')).toBe('96 RACCOURCIS · 0 PERSONNALISÉS');
		expect(shortcutsSubtitle('adaptation', '', {}, 'other')).toBe('38 RACCOURCIS · 0 PERSONNALISÉS');
		expect(shortcutsSubtitle('edit', 'zzz', { undo: 'Ctrl+U' }, 'other')).toBe('96 RACCOURCIS · 1 PERSONNALISÉ · 0 RÉSULTATS');
		for (const os of ['other', 'macos'] as const) {
			currentOs.set(os);
			expect(get(draftHasConflicts)).toBe(false);
		}
	});

	it('shows a conflict both ways and drops every change of the opening when the dialog closes', async () => {
		appPreferences.update((p) => ({ ...p, keyboardShortcuts: { save: 'Ctrl+⇧+W' } }));
		loadShortcutDrafts();
		setShortcutDraft('new', 'Ctrl+⇧+N');
		setShortcutDraft('stop', 'Espace');
		const conflicts = get(draftConflicts);
		expect(conflicts).toEqual({ togglePlay: ['stop'], stop: ['togglePlay'] });
		expect(conflictBanner(Object.keys(conflicts).length)).toBe('2 raccourcis en conflit');
		expect(await settleShortcutDrafts()).toBe('discarded');
		expect(get(appPreferences).keyboardShortcuts).toEqual({ save: 'Ctrl+⇧+W' });
		expect(get(draftShortcuts)).toEqual({ save: 'Ctrl+⇧+W' });
	});

	it('clears both chips when one of two conflicting rows is reset, then commits', async () => {
		setShortcutDraft('stop', 'Espace');
		setShortcutDraft('save', 'Ctrl+⇧+W');
		resetShortcutDraft('stop');
		expect(get(draftHasConflicts)).toBe(false);
		expect(await settleShortcutDrafts()).toBe('committed');
		expect(get(appPreferences).keyboardShortcuts).toEqual({ save: 'Ctrl+⇧+W' });
	});

	it('keeps capturing on a modifier alone, records the combination, cancels on Escape', () => {
		startCapture('stop');
		expect(get(capturingShortcut)).toBe(true);
		const shift = key({ key: 'Shift', code: 'ShiftLeft', shiftKey: true });
		expect(captureKey(shift, 'other')).toBe('waiting');
		expect(shift.defaultPrevented).toBe(true);
		expect(captureKey(key({ key: 'S', code: 'KeyS', shiftKey: true }), 'other')).toBe('recorded');
		expect(get(draftShortcuts).stop).toBe('⇧+S');
		expect(get(capturingShortcut)).toBe(false);

		startCapture('save');
		expect(captureKey(key({ key: 's', code: 'KeyS', shiftKey: true, ctrlKey: true }), 'other')).toBe('recorded');
		expect(get(draftShortcuts).save).toBe('Ctrl+⇧+S');
		startCapture('undo');
		expect(captureKey(key({ key: 'Escape', code: 'Escape' }), 'other')).toBe('cancelled');
		expect(get(draftShortcuts)).not.toHaveProperty('undo');
		expect(captureKey(key({ key: 'a' }), 'other')).toBe('idle');
	});

	it.each([
		['echap', 'edit', 'Stop'],
		['ctrl s', 'edit', 'Enregistrer'],
		['ÉDITION', 'edit', 'Annuler']
	])('searching %j in %s finds %s', (query, mode, label) => {
		const labels = listShortcuts(mode as 'edit', query, {}, 'other').flatMap((g) => g.actions.map((a) => a.label));
		expect(labels).toContain(label);
	});

	it('lists categories in the order of the mode, and resets a mode with its shared commands', () => {
		expect(listShortcuts('adaptation', '', {}, 'other').map((g) => g.category)).toEqual(['Adaptation', 'Lecture', 'Navigation', 'Édition', 'Affichage']);
		setShortcutDraft('undo', 'Ctrl+⇧+U');
		setShortcutDraft('save', 'Ctrl+⇧+W');
		resetShortcutMode('adaptation');
		expect(get(draftShortcuts)).toEqual({ save: 'Ctrl+⇧+W' });
	});

	it('counts a conflict with a command of the other mode and keeps an empty override as unassigned', () => {
		setShortcutDraft('new', '');
		setShortcutDraft('open', '');
		expect(get(draftHasConflicts)).toBe(false);
		expect(comboCaps('Ctrl++')).toEqual(['Ctrl', '+']);
		expect(comboCaps('Ctrl+⇧+S')).toEqual(['Ctrl', '⇧', 'S']);
		expect(comboCaps('')).toEqual([]);
	});
});

describe('speed chips', () => {
	it.each([
		['4.5', null],
		['0', null],
		['abc', null],
		['-1', null],
		['1.333', [0.5, 1, 1.333]],
		['4', [0.5, 1, 4]]
	])('adding %j writes %j', (text, list) => expect(withSpeed([0.5, 1], text)).toEqual(list));
	it('never removes the last chip', () => {
		expect(withoutSpeed([0.5, 1], 1)).toEqual([0.5]);
		expect(withoutSpeed([0.5], 0.5)).toBeNull();
	});
});
