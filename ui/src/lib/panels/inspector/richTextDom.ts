// Reading and drawing the rich text field's runs, and its selection as character offsets.
import { makeRun, mergeRuns, type TextRun } from './textRuns';

type Flags = { bold: boolean; italic: boolean; underline: boolean };

function flagsOf(el: Element, inherited: Flags): Flags {
	const tag = el.tagName.toLowerCase();
	const f = { ...inherited };
	if (tag === 'b' || tag === 'strong') f.bold = true;
	if (tag === 'i' || tag === 'em') f.italic = true;
	if (tag === 'u') f.underline = true;
	if (tag === 'span' && el instanceof HTMLElement) {
		const w = el.style.fontWeight;
		if (w === 'bold' || w === '700') f.bold = true;
		if (el.style.fontStyle === 'italic') f.italic = true;
		if ((el.style.textDecoration || el.style.textDecorationLine || '').includes('underline')) f.underline = true;
	}
	return f;
}

export function readRuns(root: Node): TextRun[] {
	const out: TextRun[] = [];
	const walk = (node: Node, f: Flags) => {
		for (const child of node.childNodes) {
			if (child.nodeType === Node.TEXT_NODE) out.push(makeRun(child.nodeValue ?? '', f));
			else if (child.nodeType === Node.ELEMENT_NODE) walk(child, flagsOf(child as Element, f));
		}
	};
	walk(root, { bold: false, italic: false, underline: false });
	return mergeRuns(out);
}

export function renderRuns(root: HTMLElement, runs: readonly TextRun[]): void {
	root.replaceChildren(
		...runs.map((r) => {
			let node: Node = document.createTextNode(r.text);
			for (const [flag, tag] of [
				['underline', 'u'],
				['italic', 'i'],
				['bold', 'b']
			] as const) {
				if (!r[flag]) continue;
				const el = document.createElement(tag);
				el.appendChild(node);
				node = el;
			}
			return node;
		})
	);
}

function offsetOf(root: Node, node: Node, offset: number): number {
	let at = 0;
	const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
	if (node.nodeType !== Node.TEXT_NODE) {
		// An element position: count the text of the children before it.
		const range = document.createRange();
		range.setStart(root, 0);
		range.setEnd(node, offset);
		return range.toString().length;
	}
	for (let n = walker.nextNode(); n; n = walker.nextNode()) {
		if (n === node) return at + offset;
		at += (n.nodeValue ?? '').length;
	}
	return at;
}

/** The selection inside the field as [start, end] offsets, or null when it is elsewhere. */
export function selectionIn(root: HTMLElement): [number, number] | null {
	const sel = root.ownerDocument.getSelection();
	if (!sel || sel.rangeCount === 0) return null;
	const r = sel.getRangeAt(0);
	if (!root.contains(r.startContainer) || !root.contains(r.endContainer)) return null;
	return [offsetOf(root, r.startContainer, r.startOffset), offsetOf(root, r.endContainer, r.endOffset)];
}

export function placeSelection(root: HTMLElement, start: number, end: number): void {
	const sel = root.ownerDocument.getSelection();
	if (!sel) return;
	const find = (target: number): [Node, number] => {
		let at = 0;
		const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
		let last: Node | null = null;
		for (let n = walker.nextNode(); n; n = walker.nextNode()) {
			const len = (n.nodeValue ?? '').length;
			if (target <= at + len) return [n, target - at];
			at += len;
			last = n;
		}
		return last ? [last, (last.nodeValue ?? '').length] : [root, 0];
	};
	const range = document.createRange();
	const [sn, so] = find(start);
	const [en, eo] = find(end);
	range.setStart(sn, so);
	range.setEnd(en, eo);
	sel.removeAllRanges();
	sel.addRange(range);
}
