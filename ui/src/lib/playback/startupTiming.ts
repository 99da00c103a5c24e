// The two information lines that tell how long a native start and a native opening took, step by
// step, with the context that explains them.
import type { StartOutcome } from './nativeTypes';

export type StartMark = 'envoi play' | 'buffering' | 'video.play' | 'image' | 'videoReady' | 'son';
export type OpenMark = 'attente' | 'sortie' | 'plan';

const WHY: Record<string, string> = {
	none: "pas d'ancre",
	stale: 'ancre périmée',
	bounds: 'hors bornes',
	pcm: 'son pas encore décodé',
	latency: 'latence inconnue'
};

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;

export interface TimingContext {
	outcome?: { startOutcome: StartOutcome | null; startOffset: number | null } | null;
	singleFile: boolean;
	sources: number;
	platform: string;
	host: string;
	reasons: string[];
	seeks: number;
	polls: number;
	snapshotMaxMs: number;
	playerId: string | null;
}

export function formatSteps(marks: Array<{ label: string; at: number }>, start: number): string {
	if (marks.length === 0) return 'aucune étape';
	let previous = start;
	return marks
		.map((m) => {
			const step = `${m.label} +${Math.round(m.at - previous)} ms`;
			previous = m.at;
			return step;
		})
		.join(', ');
}

export function formatContext(c: TimingContext, interrupted: boolean): string {
	const parts: string[] = [];
	if (!interrupted && c.outcome) {
		if (c.outcome.startOutcome === 'joined') {
			const ms = Math.round((c.outcome.startOffset ?? 0) * 1000);
			parts.push(`calage ${ms < 0 ? '-' : '+'}${Math.abs(ms)}`);
		} else parts.push(`sans calage (${WHY[c.outcome.startOutcome ?? 'none'] ?? WHY.none})`);
	}
	parts.push(c.singleFile ? 'fichier' : plural(c.sources, 'source'));
	parts.push(`${c.platform}/${c.host}`);
	parts.push(...c.reasons);
	if (c.seeks > 0) parts.push(`${plural(c.seeks, 'seek')} pendant`);
	if (c.polls > 0) parts.push(`${plural(c.polls, 'poll')}${c.snapshotMaxMs > 0 ? ` (snapshot max ${Math.round(c.snapshotMaxMs)})` : ''}`);
	parts.push(`lecteur ${c.playerId ?? '?'}`);
	return parts.join(', ');
}

/** Marks of one start, from `play()` until the clock advances or the start is interrupted. */
export class StartTiming {
	readonly marks: Array<{ label: StartMark; at: number }> = [];
	seeks = 0;
	polls = 0;
	snapshotMaxMs = 0;
	constructor(
		readonly started: number,
		readonly reasons: string[]
	) {}

	mark(label: StartMark, at: number): void {
		if (!this.marks.some((m) => m.label === label)) this.marks.push({ label, at });
	}

	line(end: number, context: Omit<TimingContext, 'reasons' | 'seeks' | 'polls' | 'snapshotMaxMs'>, reason?: string): string {
		const full = { ...context, reasons: this.reasons, seeks: this.seeks, polls: this.polls, snapshotMaxMs: this.snapshotMaxMs };
		const ms = Math.round(end - this.started);
		const steps = formatSteps(this.marks, this.started);
		return reason
			? `[native] démarrage interrompu (${reason}) après ${ms} : ${steps} ; ${formatContext(full, true)}`
			: `[native] démarrage ${ms} : ${steps} ; ${formatContext(full, false)}`;
	}
}
