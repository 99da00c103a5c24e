// What the video export overlay shows while the band is painted: the first two and the last
// five tiles as 48-px thumbnails, and the voice map of a custom voice-over.
import { writable } from 'svelte/store';

export interface PreviewTile {
	x: number;
	width: number;
	pixels: Uint8ClampedArray;
	pixelWidth: number;
	pixelHeight: number;
}

export interface LivePreview {
	band: { yRatio: number; hRatio: number; aspect: number; totalWidth: number; tiles: PreviewTile[]; received: number } | null;
	voice: { duration: number; lines: { start: number; end: number; color: string | null; kept: boolean }[] } | null;
}

const THUMB_HEIGHT = 48;
export const livePreview = writable<LivePreview>({ band: null, voice: null });

/** Nearest-neighbour resampling of RGBA pixels to a height of 48. */
export function thumbnail(pixels: ArrayLike<number>, w: number, h: number): { pixels: Uint8ClampedArray; width: number; height: number } {
	const height = THUMB_HEIGHT;
	const width = Math.max(1, Math.round((w / Math.max(1, h)) * height));
	const out = new Uint8ClampedArray(width * height * 4);
	for (let y = 0; y < height; y++) {
		const sy = Math.min(h - 1, Math.floor((y * h) / height));
		for (let x = 0; x < width; x++) {
			const sx = Math.min(w - 1, Math.floor((x * w) / width));
			const s = (sy * w + sx) * 4;
			const d = (y * width + x) * 4;
			out[d] = pixels[s];
			out[d + 1] = pixels[s + 1];
			out[d + 2] = pixels[s + 2];
			out[d + 3] = pixels[s + 3];
		}
	}
	return { pixels: out, width, height };
}

/** Keeps the first 2 and the last 5 tiles. */
export function keepTiles<T>(tiles: readonly T[], next: T): T[] {
	const all = [...tiles, next];
	return all.length <= 7 ? all : [...all.slice(0, 2), ...all.slice(-5)];
}

export function clearLivePreview(): void {
	livePreview.set({ band: null, voice: null });
}

export function previewBandStart(info: { yRatio: number; hRatio: number; aspect: number; totalWidth: number }): void {
	livePreview.update((p) => ({ ...p, band: { ...info, tiles: [], received: 0 } }));
}

export function previewBandTile(t: { x: number; width: number; pixels: ArrayLike<number>; pixelWidth: number; pixelHeight: number }): void {
	const thumb = thumbnail(t.pixels, t.pixelWidth, t.pixelHeight);
	livePreview.update((p) => {
		if (!p.band) return p;
		const tile = { x: t.x, width: t.width, pixels: thumb.pixels, pixelWidth: thumb.width, pixelHeight: thumb.height };
		return { ...p, band: { ...p.band, tiles: keepTiles(p.band.tiles, tile), received: p.band.received + 1 } };
	});
}

export function previewVoiceMap(voice: LivePreview['voice']): void {
	livePreview.update((p) => ({ ...p, voice }));
}
