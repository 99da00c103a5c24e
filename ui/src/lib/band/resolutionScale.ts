// How much the band grows on large windows: one window factor for the band,
// the preferences and the home page, read 150 ms after the last resize.
import { derived, get, readable, type Readable } from 'svelte/store';
import { timelineResolutionAdapt, timelineResolutionFineTune } from '$lib/state/preferences';
import { setStorePorts } from '$lib/state/ports';

export const RESIZE_SETTLE_MS = 150;

/** min(w / 1920, h / 1080) within 1..2.5. */
export function windowFactor(width: number, height: number): number {
	if (!(width > 0) || !(height > 0)) return 1;
	return Math.min(2.5, Math.max(1, Math.min(width / 1920, height / 1080)));
}

export interface ResizeSource {
	size(): { width: number; height: number };
	onResize(listener: () => void): () => void;
}

const windowSource: ResizeSource = {
	size: () => (typeof window === 'undefined' ? { width: 0, height: 0 } : { width: window.innerWidth, height: window.innerHeight }),
	onResize: (listener) => {
		if (typeof window === 'undefined') return () => {};
		window.addEventListener('resize', listener);
		return () => window.removeEventListener('resize', listener);
	}
};

/** The window factor as a store; a burst of resizes gives one update once it settles. */
export function createWindowFactorStore(source: ResizeSource = windowSource): Readable<number> {
	const read = () => {
		const s = source.size();
		return windowFactor(s.width, s.height);
	};
	return readable(read(), (set) => {
		set(read());
		let timer: ReturnType<typeof setTimeout> | null = null;
		const off = source.onResize(() => {
			if (timer !== null) clearTimeout(timer);
			timer = setTimeout(() => {
				timer = null;
				set(read());
			}, RESIZE_SETTLE_MS);
		});
		return () => {
			if (timer !== null) clearTimeout(timer);
			off();
		};
	});
}

/** The application's one window-factor store. */
export const resolutionScaleAuto: Readable<number> = createWindowFactorStore();

/** The factor times the fine tune while the preference adapts the band, else 1. */
export function resolutionScaleFrom(factor: Readable<number>): Readable<number> {
	return derived([factor, timelineResolutionAdapt, timelineResolutionFineTune], ([f, adapt, fine]) => (adapt ? f * fine : 1));
}

export const timelineResolutionScale: Readable<number> = resolutionScaleFrom(resolutionScaleAuto);

/**
 * Plugs the scale into the project store's band port (the store reads it for
 * scroll and zoom); keeps the factor store listening. Returns its removal.
 */
export function connectBandResolutionScale(scale: Readable<number> = timelineResolutionScale): () => void {
	let current = get(scale);
	const off = scale.subscribe((v) => (current = v));
	setStorePorts({ bandView: { resolutionScale: () => current } });
	return () => {
		off();
		setStorePorts({ bandView: { resolutionScale: () => 1 } });
	};
}
