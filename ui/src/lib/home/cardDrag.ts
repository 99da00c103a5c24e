// Pointer dragging of project cards onto a series folder or the "home" crumb. At most one
// gesture exists; it becomes a drag once the pointer is 6 px away from where it was pressed.
import { writable, get } from 'svelte/store';
import { autoScrollStep, dragStarted, parseDropTarget, type DropTarget } from './selection';

export interface CardDragState {
	active: boolean;
	ids: string[];
	x: number;
	y: number;
	overTarget: DropTarget | null;
	blocked: boolean;
	label: string;
	count: number;
	endedAt: number;
}

const idle = (endedAt = 0): CardDragState => ({ active: false, ids: [], x: 0, y: 0, overTarget: null, blocked: false, label: '', count: 0, endedAt });

export const cardDrag = writable<CardDragState>(idle());

interface Gesture {
	startX: number;
	startY: number;
	container: HTMLElement | null;
	frame: number | null;
	accepts(target: DropTarget): boolean;
	drop(target: DropTarget, ids: string[]): void;
	cleanup: () => void;
}

let gesture: Gesture | null = null;

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
	for (let n = el.parentElement; n; n = n.parentElement) {
		const overflow = getComputedStyle(n).overflowY;
		if ((overflow === 'auto' || overflow === 'scroll') && n.scrollHeight > n.clientHeight) return n;
	}
	return null;
}

function hitTest(x: number, y: number): void {
	if (!gesture) return;
	const el = document.elementFromPoint(x, y);
	const marked = el?.closest<HTMLElement>('[data-drop-target]');
	const target = parseDropTarget(marked?.dataset.dropTarget);
	const passes = target !== null && gesture.accepts(target);
	cardDrag.update((s) => ({ ...s, overTarget: passes ? target : null, blocked: target !== null && !passes }));
}

function scrollLoop(): void {
	if (!gesture?.container) return;
	const s = get(cardDrag);
	if (!s.active) return;
	const box = gesture.container.getBoundingClientRect();
	const step = autoScrollStep(s.y, box.top, box.bottom);
	if (step !== 0) {
		const before = gesture.container.scrollTop;
		gesture.container.scrollTop += step;
		if (gesture.container.scrollTop !== before) hitTest(s.x, s.y);
	}
	gesture.frame = requestAnimationFrame(scrollLoop);
}

function end(drop: boolean): void {
	const g = gesture;
	if (!g) return;
	gesture = null;
	g.cleanup();
	if (g.frame !== null) cancelAnimationFrame(g.frame);
	document.body.classList.remove('card-dragging');
	const s = get(cardDrag);
	cardDrag.set(idle(s.active ? performance.now() : s.endedAt));
	if (s.active && drop && s.overTarget) g.drop(s.overTarget, s.ids);
}

export function startCardDrag(
	event: PointerEvent,
	card: HTMLElement,
	what: { ids: string[]; label: string },
	handlers: { accepts(target: DropTarget): boolean; drop(target: DropTarget, ids: string[]): void }
): void {
	if (event.button !== 0 || gesture) return;
	const move = (e: PointerEvent) => {
		if (!gesture) return;
		cardDrag.update((s) => ({ ...s, x: e.clientX, y: e.clientY }));
		const s = get(cardDrag);
		if (!s.active) {
			if (!dragStarted(e.clientX - gesture.startX, e.clientY - gesture.startY)) return;
			cardDrag.update((x) => ({ ...x, active: true }));
			document.body.classList.add('card-dragging');
			if (gesture.container) gesture.frame = requestAnimationFrame(scrollLoop);
		}
		hitTest(e.clientX, e.clientY);
	};
	const up = () => end(true);
	const cancel = () => end(false);
	const key = (e: KeyboardEvent) => {
		if (e.key !== 'Escape') return;
		e.stopImmediatePropagation();
		e.preventDefault();
		end(false);
	};
	window.addEventListener('pointermove', move);
	window.addEventListener('pointerup', up);
	window.addEventListener('pointercancel', cancel);
	window.addEventListener('blur', cancel);
	window.addEventListener('keydown', key, true);
	gesture = {
		startX: event.clientX,
		startY: event.clientY,
		container: scrollingAncestor(card),
		frame: null,
		accepts: handlers.accepts,
		drop: handlers.drop,
		cleanup: () => {
			window.removeEventListener('pointermove', move);
			window.removeEventListener('pointerup', up);
			window.removeEventListener('pointercancel', cancel);
			window.removeEventListener('blur', cancel);
			window.removeEventListener('keydown', key, true);
		}
	};
	cardDrag.set({ ...idle(get(cardDrag).endedAt), ids: what.ids, label: what.label, count: what.ids.length, x: event.clientX, y: event.clientY });
}
