// Moves an element to the end of the page's body for as long as it is shown. A `position: fixed`
// layer is placed against the window only when no ancestor has a transform, a filter or a
// containment of its own; the band's layers have them, so its menus and popups live out here.
export function portal(node: HTMLElement): { destroy(): void } {
	if (typeof document !== 'undefined') document.body.appendChild(node);
	return {
		destroy() {
			node.remove();
		}
	};
}

/**
 * Where a box of `size` opened at `at` goes so that it stays inside a window of `view`: at the
 * point when it fits, else pushed back from the right and bottom edges (never past the top left).
 */
export function placeInside(at: { x: number; y: number }, size: { width: number; height: number }, view: { width: number; height: number }): { x: number; y: number } {
	const x = Math.max(0, Math.min(at.x, view.width - size.width));
	const y = Math.max(0, Math.min(at.y, view.height - size.height));
	return { x, y };
}
