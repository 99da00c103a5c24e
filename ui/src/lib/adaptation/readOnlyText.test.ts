import { afterEach, describe, expect, it } from 'vitest';
import { readOnlyTextKeys } from './readOnlyText';

describe('keys of a read-only VO text box', () => {
	let box: HTMLTextAreaElement;
	let reachedEditor: string[];
	const onWindow = (e: KeyboardEvent) => reachedEditor.push(e.key);
	afterEach(() => {
		window.removeEventListener('keydown', onWindow);
		box.remove();
	});

	function setUp(): { destroy(): void } {
		reachedEditor = [];
		box = document.createElement('textarea');
		box.readOnly = true;
		box.value = 'Bonjour à tous';
		document.body.appendChild(box);
		window.addEventListener('keydown', onWindow);
		return readOnlyTextKeys(box);
	}

	it.each([
		['Ctrl + A', { key: 'a', ctrlKey: true }, true, true],
		['Cmd + A', { key: 'A', metaKey: true }, true, true],
		['Backspace', { key: 'Backspace' }, true, false],
		['Delete', { key: 'Delete' }, true, false],
		['a space', { key: ' ' }, false, false]
	])('%s stays in the box', (_case, init, prevented, selectsAll) => {
		setUp();
		box.setSelectionRange(0, 0);
		const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
		box.dispatchEvent(event);
		expect(reachedEditor).toEqual([]);
		expect(event.defaultPrevented).toBe(prevented);
		expect(box.selectionEnd - box.selectionStart).toBe(selectsAll ? box.value.length : 0);
	});

	it('lets keys through again once the action is destroyed', () => {
		setUp().destroy();
		box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
		expect(reachedEditor).toEqual(['Delete']);
	});
});
