// The exported frame as the preview lays it out: the frame size of each format, where the band
// and the picture sit, the snapping of a dragged picture, the corner zoom, and the watermark's
// first place and resizing.

export interface Size {
	width: number;
	height: number;
}
export interface Rect {
	x: number;
	y: number;
	width: number;
	height: number;
}
export interface Framing {
	zoom: number;
	offsetXPct: number;
	offsetYPct: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function frameSize(format: string, video?: Partial<Size> | null): Size {
	if (format === '9:16') return { width: 1080, height: 1920 };
	if (format === '1:1') return { width: 1080, height: 1080 };
	if (format === 'original' && finite(video?.width) && finite(video?.height) && video.width > 0 && video.height > 0)
		return { width: video.width, height: video.height };
	return { width: 1920, height: 1080 };
}

/** Missing values are 1, 0, 0; the others are clamped to their ranges. */
export function normalizeFraming(f: Partial<Framing> | null | undefined): Framing {
	return {
		zoom: finite(f?.zoom) ? clamp(f.zoom, 0.5, 3) : 1,
		offsetXPct: finite(f?.offsetXPct) ? clamp(f.offsetXPct, -100, 100) : 0,
		offsetYPct: finite(f?.offsetYPct) ? clamp(f.offsetYPct, -100, 100) : 0
	};
}

export interface BandPlacement {
	height: number;
	position: 'top' | 'bottom';
	offsetPct: number;
	overlay: boolean;
}

/** The band's rectangle and the picture's area (the frame less the band, unless it overlays). */
export function frameLayout(frame: Size, band: BandPlacement): { band: Rect; area: Rect } {
	const shift = (clamp(band.offsetPct, 0, 100) * frame.height) / 100;
	const top = band.position === 'top' ? shift : frame.height - band.height - shift;
	const bandRect = { x: 0, y: top, width: frame.width, height: band.height };
	if (band.overlay) return { band: bandRect, area: { x: 0, y: 0, width: frame.width, height: frame.height } };
	const area =
		band.position === 'top'
			? { x: 0, y: top + band.height, width: frame.width, height: Math.max(0, frame.height - top - band.height) }
			: { x: 0, y: 0, width: frame.width, height: Math.max(0, top) };
	return { band: bandRect, area };
}

/** The picture fitted inside the area with its aspect kept (zoom 1). */
export function fittedSize(area: Size, aspect: number): Size {
	const a = aspect > 0 ? aspect : 16 / 9;
	return area.width / area.height > a ? { width: area.height * a, height: area.height } : { width: area.width, height: area.width / a };
}

export function pictureRect(area: Rect, aspect: number, framing: Framing): Rect {
	const fit = fittedSize(area, aspect);
	const width = fit.width * framing.zoom;
	const height = fit.height * framing.zoom;
	return {
		x: area.x + (area.width - width) / 2 + (framing.offsetXPct * area.width) / 100,
		y: area.y + (area.height - height) / 2 + (framing.offsetYPct * area.height) / 100,
		width,
		height
	};
}

/** The zoom at which the picture covers the whole area. */
export function coverZoom(area: Size, aspect: number): number {
	const fit = fittedSize(area, aspect);
	return Math.max(area.width / fit.width, area.height / fit.height);
}

export type Guide = 'center-x' | 'center-y' | 'edge-left' | 'edge-right' | 'edge-top' | 'edge-bottom' | 'band';

const TOLERANCE_PX = 8;

/**
 * Offsets of a dragged picture with snapping: to the centre, else its sides to the frame's, and
 * vertically its edge to the band's edge when there is one, else to the frame's top or bottom.
 */
export function snapPictureOffsets(
	wanted: { offsetXPct: number; offsetYPct: number },
	o: { frame: Size; area: Rect; aspect: number; zoom: number; band?: { position: 'top' | 'bottom'; rect: Rect } | null; scale?: number }
): { offsetXPct: number; offsetYPct: number; guides: Guide[] } {
	const px = TOLERANCE_PX * (o.scale ?? 1);
	const tolPct = (px / o.area.width) * 100;
	const fit = fittedSize(o.area, o.aspect);
	const w = fit.width * o.zoom;
	const h = fit.height * o.zoom;
	const guides: Guide[] = [];
	let x = wanted.offsetXPct;
	let y = wanted.offsetYPct;
	const left = (ox: number) => o.area.x + (o.area.width - w) / 2 + (ox * o.area.width) / 100;
	const top = (oy: number) => o.area.y + (o.area.height - h) / 2 + (oy * o.area.height) / 100;
	if (Math.abs(x) <= tolPct) {
		x = 0;
		guides.push('center-x');
	} else if (Math.abs(left(x)) <= px) {
		x += (-left(x) / o.area.width) * 100;
		guides.push('edge-left');
	} else if (Math.abs(left(x) + w - o.frame.width) <= px) {
		x += ((o.frame.width - (left(x) + w)) / o.area.width) * 100;
		guides.push('edge-right');
	}
	if (Math.abs(y) <= tolPct) {
		y = 0;
		guides.push('center-y');
	} else if (o.band) {
		const edge = o.band.position === 'bottom' ? o.band.rect.y : o.band.rect.y + o.band.rect.height;
		const mine = o.band.position === 'bottom' ? top(y) + h : top(y);
		if (Math.abs(mine - edge) <= px) {
			y += ((edge - mine) / o.area.height) * 100;
			guides.push('band');
		}
	} else if (Math.abs(top(y)) <= px) {
		y += (-top(y) / o.area.height) * 100;
		guides.push('edge-top');
	} else if (Math.abs(top(y) + h - o.frame.height) <= px) {
		y += ((o.frame.height - (top(y) + h)) / o.area.height) * 100;
		guides.push('edge-bottom');
	}
	return { offsetXPct: x, offsetYPct: y, guides };
}

/**
 * Where a snap guide is drawn, in frame pixels: the centre lines are the picture area's (the
 * frame less the band when it does not overlay), the band line is the band's inner edge.
 */
export function guideLine(guide: Guide, frame: Size, area: Rect, band: { position: 'top' | 'bottom'; rect: Rect }): { axis: 'x' | 'y'; at: number } {
	switch (guide) {
		case 'center-x':
			return { axis: 'x', at: area.x + area.width / 2 };
		case 'edge-left':
			return { axis: 'x', at: 0 };
		case 'edge-right':
			return { axis: 'x', at: frame.width };
		case 'center-y':
			return { axis: 'y', at: area.y + area.height / 2 };
		case 'edge-top':
			return { axis: 'y', at: 0 };
		case 'edge-bottom':
			return { axis: 'y', at: frame.height };
		case 'band':
			return { axis: 'y', at: band.position === 'bottom' ? band.rect.y : band.rect.y + band.rect.height };
	}
}

/** A corner drag's zoom: clamped, snapped to 100 % or to the covering zoom within 0.05. */
export function cornerZoom(newWidth: number, fittedWidth: number, cover: number): { zoom: number; snap: 'zoom-100' | 'zoom-cover' | null } {
	const z = clamp(newWidth / Math.max(1e-9, fittedWidth), 0.5, 3);
	if (Math.abs(z - 1) <= 0.05) return { zoom: 1, snap: 'zoom-100' };
	if (Math.abs(z - cover) <= 0.05 && cover <= 3) return { zoom: cover, snap: 'zoom-cover' };
	return { zoom: z, snap: null };
}

/** The frame's width over its height by format, as the watermark's placement counts it. */
function formatAspect(format: string): number {
	return format === '9:16' ? 9 / 16 : format === '1:1' ? 1 : 16 / 9;
}

export interface WatermarkBox {
	xPct: number;
	yPct: number;
	widthPct: number;
}

/** A new watermark: 15 % wide in the bottom-right corner, 3 % from the edges. */
export function newWatermarkBox(format: string, imageAspect: number): WatermarkBox {
	const h = (15 * formatAspect(format)) / (imageAspect > 0 ? imageAspect : 1);
	return { widthPct: 15, xPct: Math.max(0, 100 - 15 - 3), yPct: Math.max(0, 100 - h - 3) };
}

/** The watermark's height in percent of the frame height. */
function watermarkHeightPct(widthPct: number, frameAspect: number, imageAspect: number): number {
	return (widthPct * frameAspect) / (imageAspect > 0 ? imageAspect : 1);
}

/** Moved within the frame. */
export function moveWatermark(box: WatermarkBox, xPct: number, yPct: number, frameAspect: number, imageAspect: number): WatermarkBox {
	const h = watermarkHeightPct(box.widthPct, frameAspect, imageAspect);
	return { ...box, xPct: clamp(xPct, 0, 100 - box.widthPct), yPct: clamp(yPct, 0, Math.max(0, 100 - h)) };
}

/**
 * Resized about the corner opposite the dragged one: at least 3 % wide, never larger than the
 * room left in the frame in both directions.
 */
export function resizeWatermark(
	box: WatermarkBox,
	corner: 'nw' | 'ne' | 'sw' | 'se',
	widthPct: number,
	frameAspect: number,
	imageAspect: number
): WatermarkBox {
	const h0 = watermarkHeightPct(box.widthPct, frameAspect, imageAspect);
	const right = box.xPct + box.widthPct;
	const bottom = box.yPct + h0;
	const roomX = corner === 'ne' || corner === 'se' ? 100 - box.xPct : right;
	const roomYPct = corner === 'sw' || corner === 'se' ? 100 - box.yPct : bottom;
	const maxFromY = (roomYPct * (imageAspect > 0 ? imageAspect : 1)) / frameAspect;
	const w = clamp(widthPct, 3, Math.max(3, Math.min(roomX, maxFromY)));
	const h = watermarkHeightPct(w, frameAspect, imageAspect);
	return {
		widthPct: w,
		xPct: corner === 'nw' || corner === 'sw' ? right - w : box.xPct,
		yPct: corner === 'nw' || corner === 'ne' ? bottom - h : box.yPct
	};
}
