// Where the search panel stands: one position for every opening during the session, unset at
// first (then 12 px from the right edge and 96 px from the top). Positions are in the page's
// unzoomed pixels (pointer positions divided by the interface zoom) and keep the panel 12 px
// inside the window on every side.
export const PANEL_WIDTH = 340;
const PANEL_HEIGHT_BEFORE_MEASURE = 320;
export const EDGE = 12;
const DEFAULT_TOP = 96;

export interface PanelPosition {
	x: number | null;
	y: number | null;
}

export const sessionPosition: PanelPosition = { x: null, y: null };

export interface Viewport {
	width: number;
	height: number;
	/** The interface zoom factor. */
	scale: number;
}

/** The panel's top left corner, unset coordinates at their default place. */
export function placedPosition(pos: PanelPosition, view: Viewport, panelHeight: number): { x: number; y: number } {
	const width = view.width / view.scale;
	const x = pos.x ?? width - PANEL_WIDTH - EDGE;
	const y = pos.y ?? DEFAULT_TOP;
	return clampPosition(x, y, view, panelHeight);
}

/** A position kept at least 12 px inside the window on every side (the top-left edge wins). */
function clampPosition(x: number, y: number, view: Viewport, panelHeight: number): { x: number; y: number } {
	const width = view.width / view.scale;
	const height = view.height / view.scale;
	const h = panelHeight > 0 ? panelHeight : PANEL_HEIGHT_BEFORE_MEASURE;
	return {
		x: Math.max(EDGE, Math.min(x, width - PANEL_WIDTH - EDGE)),
		y: Math.max(EDGE, Math.min(y, height - h - EDGE))
	};
}

/** The position while the header is dragged: the grab point's offset kept under the pointer. */
export function draggedPosition(
	pointer: { clientX: number; clientY: number },
	grab: { dx: number; dy: number },
	view: Viewport,
	panelHeight: number
): { x: number; y: number } {
	return clampPosition(pointer.clientX / view.scale - grab.dx, pointer.clientY / view.scale - grab.dy, view, panelHeight);
}
