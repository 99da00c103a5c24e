import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appPreferences, currentOs, defaultPreferences } from './preferences';
import {
	SHORTCUT_ACTIONS,
	canonicalShortcut,
	defaultShortcut,
	effectiveShortcut,
	handleShortcutKeydown,
	registerShortcuts,
	setShortcutDispatchContext,
	shortcutConflicts,
	shortcutLabel,
	type ShortcutHandler
} from './shortcuts';

describe('table and labels', () => {
	it('has 101 actions with unique ids', () => {
		expect(SHORTCUT_ACTIONS).toHaveLength(101);
		expect(new Set(SHORTCUT_ACTIONS.map((x) => x.id)).size).toBe(101);
	});

	it.each([
		[{ key: ' ', shiftKey: true }, 'other', '⇧+Espace'],
		[{ key: ' ' }, 'other', 'Espace'],
		[{ key: '-', code: 'Digit6', altKey: true }, 'other', 'Alt+-'],
		[{ key: '¶', code: 'Digit6', altKey: true }, 'macos', '⌥+§'],
		[{ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, 'other', ''],
		[{ key: 'Backspace' }, 'other', 'Suppr'],
		[{ key: 'Delete' }, 'other', 'Suppr'],
		[{ key: 'ß', code: 'KeyS', altKey: true }, 'other', 'Alt+S'],
		[{ key: 's', metaKey: true, shiftKey: true }, 'macos', '⌘+⇧+S'],
		[{ key: 's', metaKey: true, ctrlKey: true }, 'other', 'Ctrl+S'],
		[{ key: 'ArrowLeft', ctrlKey: true, altKey: true }, 'other', 'Ctrl+Alt+←']
	] as const)('%o on %s gives %s', (press, family, label) => {
		expect(shortcutLabel(press, family)).toBe(label);
	});

	it('derives the macOS keys and takes the listed exceptions', () => {
		expect(defaultShortcut('assignTrack6', 'macos')).toBe('⌥+§');
		expect(defaultShortcut('assignTrack6', 'other')).toBe('Alt+-');
		expect(defaultShortcut('zoomIn', 'macos')).toBe('⌘++');
		expect(defaultShortcut('nextLoop', 'macos')).toBe('⌘+⌥+→');
		expect(effectiveShortcut('nope', {}, 'other')).toBe('');
		expect(effectiveShortcut('undo', { keyboardShortcuts: { undo: '' } }, 'other')).toBe('Ctrl+Z');
	});

	it('reports conflicts of a draft override', () => {
		const c = shortcutConflicts({ undo: 'Ctrl+U' }, 'other');
		expect(c.get('undo')).toEqual(['formatUnderline']);
		expect(c.get('formatUnderline')).toEqual(['undo']);
		expect(shortcutConflicts({}, 'other').size).toBe(0);
		expect(shortcutConflicts({}, 'macos').size).toBe(0);
	});
});

describe('dispatch', () => {
	let stops: (() => void)[] = [];
	let ran: string[];

	function reg(action: string, extra: Partial<ShortcutHandler> = {}) {
		stops.push(registerShortcuts([{ action, onTrigger: () => ran.push(action), ...extra }]));
	}
	function press(init: KeyboardEventInit, target: Element = document.body): KeyboardEvent {
		const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
		Object.defineProperty(e, 'target', { value: target });
		handleShortcutKeydown(e);
		return e;
	}

	beforeEach(() => {
		ran = [];
		appPreferences.set(defaultPreferences());
		currentOs.set('other');
		document.body.innerHTML = '';
	});
	afterEach(() => {
		stops.forEach((s) => s());
		stops = [];
		setShortcutDispatchContext({ isPreviewMode: () => false });
		vi.restoreAllMocks();
	});

	it('runs the matching handler, first registered wins on a shared key', () => {
		reg('togglePlay');
		reg('playCue');
		press({ key: ' ' });
		press({ key: ' ', shiftKey: true });
		appPreferences.update((p) => ({ ...p, keyboardShortcuts: { undo: 'Ctrl+U' } }));
		reg('undo');
		reg('formatUnderline');
		press({ key: 'u', ctrlKey: true });
		expect(ran).toEqual(['togglePlay', 'playCue', 'undo']);
	});

	it('typing targets need allowInText; menus and dialogs never dispatch, band lines with a popup do', () => {
		document.body.innerHTML =
			'<input id="i"><div role="menu"><button id="m"></button></div><div data-timeline-cue><div aria-haspopup="menu" id="cue"></div></div><div aria-haspopup="true" id="pop"></div>';
		reg('save', { allowInText: () => true });
		reg('togglePlay');
		press({ key: ' ' }, document.getElementById('i')!);
		press({ key: 's', ctrlKey: true }, document.getElementById('i')!);
		press({ key: ' ' }, document.getElementById('m')!);
		press({ key: ' ' }, document.getElementById('pop')!);
		press({ key: ' ' }, document.getElementById('cue')!);
		expect(ran).toEqual(['save', 'togglePlay']);
	});

	it('Escape is left to a menu or a dialog open anywhere in the page, other keys are not', () => {
		reg('stop');
		reg('togglePlay');
		for (const layer of ['<div role="menu"></div>', '<div role="dialog" aria-modal="true"></div>', '<div role="alertdialog"></div>']) {
			document.body.innerHTML = layer;
			const e = press({ key: 'Escape' });
			expect(e.defaultPrevented).toBe(false);
		}
		press({ key: ' ' });
		document.body.innerHTML = '';
		press({ key: 'Escape' });
		expect(ran).toEqual(['togglePlay', 'stop']);
	});

	it('a key written with its modifiers in another order still matches the press', () => {
		reg('cyclePhraseRolePrev');
		reg('moveNextLarge');
		reg('zoomIn');
		press({ key: 'R', code: 'KeyR', altKey: true, shiftKey: true });
		press({ key: 'ArrowRight', altKey: true, shiftKey: true });
		press({ key: '+', ctrlKey: true });
		expect(ran).toEqual(['cyclePhraseRolePrev', 'moveNextLarge', 'zoomIn']);
		expect(canonicalShortcut('Alt+⇧+R', 'other')).toBe('⇧+Alt+R');
		expect(canonicalShortcut('⌥+⇧+⌘+K', 'macos')).toBe('⌘+⇧+⌥+K');
		expect(canonicalShortcut('Ctrl++', 'other')).toBe('Ctrl++');
	});

	it('auto-repeat: repeat false still cancels the default but runs nothing', () => {
		reg('nudgeForward', { repeat: false });
		reg('nudgeBackward');
		const e = press({ key: 'ArrowDown', repeat: true });
		expect(e.defaultPrevented).toBe(true);
		press({ key: 'ArrowUp', repeat: true });
		expect(ran).toEqual(['nudgeBackward']);
	});

	it('the preview workspace lets only its actions through, untouched otherwise', () => {
		setShortcutDispatchContext({ isPreviewMode: () => true });
		reg('save');
		reg('togglePlay');
		press({ key: 's', ctrlKey: true });
		const space = press({ key: ' ' });
		expect(space.defaultPrevented).toBe(false);
		expect(ran).toEqual(['save']);
	});

	it('a disabled handler gives way to the next one of the same action', () => {
		reg('save', { enabled: () => false });
		reg('save', { onTrigger: () => ran.push('second') });
		press({ key: 's', ctrlKey: true });
		expect(ran).toEqual(['second']);
	});
});
