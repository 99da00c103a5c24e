// The dub export's remaining time: a speed in percent per second, smoothed over the progress
// events, and the text the overlay and the toast show.
import { etaText } from '../../shell/jobTray';

export interface DubEta {
	start: number;
	lastAt: number;
	lastPercent: number;
	/** Percent per second; null before the first measured rise. */
	speed: number | null;
}

const BURST_MS = 150;

export function createDubEta(now: number): DubEta {
	return { start: now, lastAt: now, lastPercent: 0, speed: null };
}

/** Feeds one overall percent read at `now` (milliseconds). */
export function feedDubEta(eta: DubEta, percent: number, now: number): void {
	if (now - eta.lastAt < BURST_MS) {
		eta.lastPercent = Math.max(eta.lastPercent, percent);
		return;
	}
	const instant = (percent - eta.lastPercent) / ((now - eta.lastAt) / 1000);
	eta.speed = eta.speed === null ? instant : eta.speed * 0.7 + instant * 0.3;
	eta.lastAt = now;
	eta.lastPercent = percent;
}

/** Seconds left, none before 3 % or 8 s; tens of seconds under a minute. */
export function dubEtaSeconds(eta: DubEta, now: number): number | null {
	if (eta.lastPercent < 3 || now - eta.start < 8000 || eta.speed === null || !(eta.speed > 0)) return null;
	const left = Math.max(0, (100 - eta.lastPercent) / eta.speed - (now - eta.lastAt) / 1000);
	return left < 60 ? Math.ceil(left / 10) * 10 : Math.round(left);
}

/** "≈ 40 s restantes", "≈ 12 min restantes", "≈ 1 h 05 restantes". */
export function dubEtaText(seconds: number): string {
	return `${etaText(seconds)} restantes`;
}
