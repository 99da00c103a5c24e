// Proofreading of the edited phrase: 350 ms after the last change of its text, spelling issues
// as soon as they come, then the full list; a result for a text that changed meanwhile is dropped.
import type { ProofIssue, ProofreadingPort } from '../ports';

const CHECK_DELAY_MS = 350;

export class CorrectionsRunner {
	issues: ProofIssue[] = [];
	private timer: ReturnType<typeof setTimeout> | null = null;
	private current: { phraseId: string | null; text: string } = { phraseId: null, text: '' };
	/** Words and rules dismissed for this session (nothing stored). */
	private readonly ignoredWords = new Set<string>();

	constructor(
		private readonly client: ProofreadingPort,
		private readonly onChange: (issues: ProofIssue[]) => void
	) {}

	/** The text or the phrase changed (or the checker's state): check again after the pause. */
	schedule(phraseId: string | null, text: string): void {
		this.current = { phraseId, text };
		if (this.timer) clearTimeout(this.timer);
		this.timer = setTimeout(() => {
			this.timer = null;
			void this.run(phraseId, text);
		}, CHECK_DELAY_MS);
	}

	dispose(): void {
		if (this.timer) clearTimeout(this.timer);
		this.timer = null;
		this.current = { phraseId: null, text: '' };
	}

	private still(phraseId: string | null, text: string): boolean {
		return this.current.phraseId === phraseId && this.current.text === text;
	}

	private set(issues: ProofIssue[]): void {
		this.issues = issues.filter((i) => !this.ignoredWords.has(i.word));
		this.onChange(this.issues);
	}

	private async run(phraseId: string | null, text: string): Promise<void> {
		if (!this.client.enabled() || !this.client.ready() || !text.trim() || !phraseId) {
			this.set([]);
			if (phraseId) this.client.recordIssues(phraseId, []);
			return;
		}
		try {
			const all = await this.client.check(text, (spelling) => {
				if (this.still(phraseId, text)) this.set(spelling);
			});
			if (!this.still(phraseId, text)) return;
			const sorted = [...all].sort((a, b) => a.start - b.start || a.end - b.end);
			this.set(sorted);
			this.client.recordIssues(phraseId, this.issues);
		} catch (err) {
			console.warn('[panels] proofreading failed:', err);
		}
	}

	ignore(issue: ProofIssue): void {
		this.ignoredWords.add(issue.word);
		this.client.ignoreWord(issue.word);
		this.set(this.issues.filter((i) => i.id !== issue.id));
	}

	addToDictionary(issue: ProofIssue): void {
		this.client.addToDictionary(issue.word);
		const w = issue.word.toLowerCase();
		this.set(this.issues.filter((i) => i.word.toLowerCase() !== w));
	}

	ignoreRule(issue: ProofIssue): void {
		if (!issue.ruleId) return;
		this.client.ignoreRule(issue.ruleId, issue.message || issue.ruleId);
		this.set(this.issues.filter((i) => i.ruleId !== issue.ruleId));
	}
}
