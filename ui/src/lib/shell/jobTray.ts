// Pure parts of the status bar's job tray.
import { hoursMinutes } from '../text';

export type EntryTone = 'progress' | 'success' | 'error' | 'queued';

export interface StatusEntry {
	id: string;
	label: string;
	progress: number | null;
	tone: EntryTone;
	active: boolean;
	eta?: string;
}

/** "≈ 45 s" (never below 10 s), "≈ 12 min", "≈ 1 h 07". */
export function etaText(seconds: number): string {
	if (seconds < 60) return `≈ ${Math.max(10, Math.round(seconds))} s`;
	if (seconds < 3600) return `≈ ${Math.round(seconds / 60)} min`;
	return `≈ ${hoursMinutes(seconds)}`;
}

export function trayTone(entries: StatusEntry[]): EntryTone {
	if (entries.some((e) => e.tone === 'error')) return 'error';
	if (entries.some((e) => e.active)) return 'progress';
	if (entries.some((e) => e.tone === 'success')) return 'success';
	return 'queued';
}

/** Errors first, then active entries, then the rest, keeping the order within each group. */
export function sortEntries(entries: StatusEntry[]): StatusEntry[] {
	const rank = (e: StatusEntry) => (e.tone === 'error' ? 0 : e.active ? 1 : 2);
	return entries
		.map((e, i) => ({ e, i }))
		.sort((a, b) => rank(a.e) - rank(b.e) || a.i - b.i)
		.map(({ e }) => e);
}

/** A job's percent as the tray writes it: whole, whatever its source reported. */
export const percentText = (progress: number): string => `${Math.round(progress)} %`;

export function entrySummary(e: StatusEntry): string {
	const base = e.progress === null ? e.label : `${e.label} · ${percentText(e.progress)}`;
	return e.eta ? `${base} · ${e.eta}` : base;
}

/** Answers of window reads are applied only when they belong to the latest read. */
export class LatestOnly {
	private seq = 0;
	async run<T>(read: () => Promise<T>, apply: (value: T) => void): Promise<void> {
		const mine = ++this.seq;
		try {
			const value = await read();
			if (mine === this.seq) apply(value);
		} catch {
			// a failed read leaves the state as it was
		}
	}
}
