// The picture inside a cached thumbnail: thumbnails are letterboxed onto a fixed 16:9 box, so the
// poster shown under the loading veil crops the black bars away before it is fitted to the
// video's own aspect ratio.

export interface CropRect {
	x: number;
	y: number;
	width: number;
	height: number;
}

/** A pixel darker than this on every channel counts as bar. JPEG noise stays well below it. */
const BAR_LEVEL = 24;
/** A row or column is bar when at most this share of its pixels is brighter. */
const BAR_TOLERANCE = 0.02;

function isBar(data: ArrayLike<number>, start: number, step: number, count: number): boolean {
	let bright = 0;
	const allowed = Math.floor(count * BAR_TOLERANCE);
	for (let i = 0, p = start; i < count; i++, p += step) {
		const o = p * 4;
		if (data[o] > BAR_LEVEL || data[o + 1] > BAR_LEVEL || data[o + 2] > BAR_LEVEL) {
			if (++bright > allowed) return false;
		}
	}
	return true;
}

/**
 * The rectangle of an RGBA image that is left once uniform black rows and columns are taken off
 * its four edges. A picture that is black all over keeps its whole rectangle (a dark scene is not
 * a bar).
 */
export function detectBlackBars(data: ArrayLike<number>, width: number, height: number): CropRect {
	const whole = { x: 0, y: 0, width, height };
	if (width <= 0 || height <= 0 || data.length < width * height * 4) return whole;
	const rowBar = (y: number) => isBar(data, y * width, 1, width);
	const colBar = (x: number) => isBar(data, x, width, height);
	let top = 0;
	while (top < height && rowBar(top)) top++;
	if (top === height) return whole;
	let bottom = height - 1;
	while (bottom > top && rowBar(bottom)) bottom--;
	let left = 0;
	while (left < width && colBar(left)) left++;
	let right = width - 1;
	while (right > left && colBar(right)) right--;
	return { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/**
 * The aspect ratio the poster takes: the element's when it knows its size, else the probe's, else
 * the source's dimensions; null when none is known (the cropped picture keeps its own).
 */
export function posterAspect(
	element: { videoWidth: number; videoHeight: number } | null | undefined,
	probe: { width?: number | null; height?: number | null } | null | undefined,
	dimensions: { width?: number | null; height?: number | null } | null | undefined
): number | null {
	for (const [w, h] of [
		[element?.videoWidth, element?.videoHeight],
		[probe?.width, probe?.height],
		[dimensions?.width, dimensions?.height]
	]) {
		if (typeof w === 'number' && typeof h === 'number' && w > 0 && h > 0) return w / h;
	}
	return null;
}

/** Canvas size for a crop shown at `aspect` (the crop's own when null), keeping its width. */
export function posterCanvasSize(crop: CropRect, aspect: number | null): { width: number; height: number } {
	const ratio = aspect && aspect > 0 ? aspect : crop.width / Math.max(1, crop.height);
	const width = Math.max(1, crop.width);
	return { width, height: Math.max(1, Math.round(width / ratio)) };
}
