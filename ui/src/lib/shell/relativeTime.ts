// The time texts of backup, activity, comment and member lists: a relative text ("il y a 5 min")
// with its absolute form for the title, and one shared "now" that ticks while a list shows them.
import { writable, type Readable, type Subscriber, type Unsubscriber } from 'svelte/store';

export interface RelativeTime {
	relative: string;
	absolute: string;
}

const MONTHS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'];
export const SHORT_MONTHS = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'];
const two = (n: number) => String(n).padStart(2, '0');

/** The two texts of a date seen at `now`; an invalid date gives two empty strings. */
export function formatRelativeTime(date: Date | string | number, now: Date): RelativeTime {
	const d = date instanceof Date ? date : new Date(date);
	if (Number.isNaN(d.getTime())) return { relative: '', absolute: '' };
	const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
	const absolute = `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()} à ${time}`;
	return { relative: relativeText(d, now, time), absolute };
}

function relativeText(d: Date, now: Date, time: string): string {
	const elapsed = Math.max(0, now.getTime() - d.getTime());
	if (elapsed < 45_000) return "à l'instant";
	if (elapsed < 3_600_000) return `il y a ${Math.max(1, Math.floor(elapsed / 60_000))} min`;
	if (elapsed < 86_400_000) return `il y a ${Math.floor(elapsed / 3_600_000)} h`;
	const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
	if (d.getFullYear() === yesterday.getFullYear() && d.getMonth() === yesterday.getMonth() && d.getDate() === yesterday.getDate())
		return `hier ${time}`;
	if (d.getFullYear() === now.getFullYear()) return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${time}`;
	return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

const RELATIVE_TIME_TICK_MS = 30_000;

const value = writable(new Date());
let holders = 0;
let timer: ReturnType<typeof setInterval> | null = null;

/**
 * Holds the clock: the first holder sets it to now and starts the 30-s tick, the last release
 * stops it. The answer releases this hold; calling it again does nothing.
 */
function hold(): () => void {
	if (holders++ === 0) {
		value.set(new Date());
		timer = setInterval(() => value.set(new Date()), RELATIVE_TIME_TICK_MS);
	}
	let held = true;
	return () => {
		if (!held) return;
		held = false;
		if (--holders === 0 && timer !== null) {
			clearInterval(timer);
			timer = null;
		}
	};
}

/** The shared "now" of relative times; a subscription holds the clock while it lasts. */
export const relativeTimeClock: Readable<Date> & { hold: () => () => void; holders: () => number } = {
	subscribe(run: Subscriber<Date>): Unsubscriber {
		const release = hold();
		const stop = value.subscribe(run);
		return () => {
			stop();
			release();
		};
	},
	hold,
	/** How many holds are current (the tick runs while it is above 0). */
	holders: () => holders
};
