// Keys of the read-only boxes that show VO texts: none reaches the editor's shortcuts, Ctrl or
// Cmd + A selects the box's own text, and Backspace or Delete do nothing.

function selectContents(box: HTMLElement): void {
	if (box instanceof HTMLTextAreaElement || box instanceof HTMLInputElement) {
		box.select();
		return;
	}
	const selection = box.ownerDocument.defaultView?.getSelection();
	selection?.selectAllChildren(box);
}

export function handleReadOnlyTextKey(event: KeyboardEvent, box: HTMLElement): void {
	event.stopPropagation();
	if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a') {
		event.preventDefault();
		selectContents(box);
		return;
	}
	if (event.key === 'Backspace' || event.key === 'Delete') event.preventDefault();
}

/** Svelte action: `<textarea readonly use:readOnlyTextKeys>`. */
export function readOnlyTextKeys(box: HTMLElement): { destroy(): void } {
	const onKey = (event: KeyboardEvent) => handleReadOnlyTextKey(event, box);
	box.addEventListener('keydown', onKey);
	return { destroy: () => box.removeEventListener('keydown', onKey) };
}
