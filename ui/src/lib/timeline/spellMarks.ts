// Proofreading of the phrase open in the inline editor: a check when it opens and 300 ms after
// the last edit; results (partial ones included) for a text that has changed since are dropped.
import type { SpellIssue, SpellingPort } from './ports';
import { rangePieces, type LineRange, type RichLine } from './richLines';

export const SPELL_CHECK_DELAY_MS = 300;

export interface SpellTimers {
	set(fn: () => void, ms: number): unknown;
	clear(handle: unknown): void;
}

const realTimers: SpellTimers = {
	set: (fn, ms) => setTimeout(fn, ms),
	clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

export class SpellCheckRunner {
	private text = '';
	private timer: unknown = null;
	private stopped = false;

	constructor(
		private readonly port: () => SpellingPort,
		private readonly onIssues: (issues: SpellIssue[], text: string) => void,
		private readonly timers: SpellTimers = realTimers
	) {}

	/** Checks the text at once. */
	now(text: string): void {
		this.cancelTimer();
		this.text = text;
		void this.run(text);
	}

	/** Checks the text once it has not changed for the delay. */
	schedule(text: string): void {
		this.cancelTimer();
		this.text = text;
		if (this.stopped) return;
		this.timer = this.timers.set(() => {
			this.timer = null;
			void this.run(text);
		}, SPELL_CHECK_DELAY_MS);
	}

	stop(): void {
		this.stopped = true;
		this.cancelTimer();
	}

	private cancelTimer(): void {
		if (this.timer !== null) this.timers.clear(this.timer);
		this.timer = null;
	}

	private current(text: string): boolean {
		return !this.stopped && this.text === text;
	}

	private async run(text: string): Promise<void> {
		if (this.stopped) return;
		if (!text.trim()) {
			this.onIssues([], text);
			return;
		}
		try {
			const issues = await this.port().check(text, (partial) => {
				if (this.current(text)) this.onIssues(validIssues(partial, text), text);
			});
			if (this.current(text)) this.onIssues(validIssues(issues, text), text);
		} catch (err) {
			console.warn('[timeline] proofreading failed:', err);
		}
	}
}

/** Issues whose offsets lie inside the text, in text order. */
export function validIssues(issues: readonly SpellIssue[] | null | undefined, text: string): SpellIssue[] {
	if (!Array.isArray(issues)) return [];
	return issues
		.filter((i) => Number.isInteger(i.start) && Number.isInteger(i.end) && i.start >= 0 && i.end > i.start && i.end <= text.length)
		.sort((a, b) => a.start - b.start || a.end - b.end);
}

export interface MarkPiece extends LineRange {
	issue: SpellIssue;
	kind: string;
}

/** One mark per line part of each issue. */
export function markPieces(lines: readonly RichLine[], issues: readonly SpellIssue[]): MarkPiece[] {
	return issues.flatMap((issue) => rangePieces(lines, issue.start, issue.end).map((r) => ({ ...r, issue, kind: issue.type })));
}

/** The issue under a character index of the whole text. */
export function issueAt(issues: readonly SpellIssue[], index: number): SpellIssue | null {
	return issues.find((i) => index >= i.start && index < i.end) ?? issues.find((i) => index === i.end) ?? null;
}
