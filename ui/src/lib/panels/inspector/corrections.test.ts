import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProofIssue, ProofreadingPort } from '../ports';
import { CorrectionsRunner } from './corrections';

const issue = (id: string, start: number, word: string, extra: Partial<ProofIssue> = {}): ProofIssue => ({
	id,
	start,
	end: start + word.length,
	word,
	type: 'spelling',
	suggestions: [],
	...extra
});

function fakeClient() {
	const answers: Array<{ text: string; resolve: (v: ProofIssue[]) => void; spelling: (v: ProofIssue[]) => void }> = [];
	const client: ProofreadingPort = {
		start: () => {},
		enabled: () => true,
		ready: () => true,
		check: (text, onSpelling) => new Promise((resolve) => answers.push({ text, resolve, spelling: onSpelling })),
		recordIssues: vi.fn(),
		ignoreWord: vi.fn(),
		addToDictionary: vi.fn(),
		ignoreRule: vi.fn(),
		watch: () => () => {}
	};
	return { client, answers };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('corrections of the edited phrase', () => {
	it('checks 350 ms after the last change and drops a result for a text that changed', async () => {
		const { client, answers } = fakeClient();
		const seen: string[][] = [];
		const r = new CorrectionsRunner(client, (list) => seen.push(list.map((i) => i.id)));
		r.schedule('p1', 'bonjuor');
		vi.advanceTimersByTime(349);
		expect(answers).toHaveLength(0);
		vi.advanceTimersByTime(1);
		expect(answers.map((a) => a.text)).toEqual(['bonjuor']);
		r.schedule('p1', 'bonjour');
		answers[0].spelling([issue('stale', 0, 'bonjuor')]);
		answers[0].resolve([issue('stale', 0, 'bonjuor')]);
		await vi.advanceTimersByTimeAsync(350);
		answers[1].spelling([issue('b', 8, 'ca')]);
		answers[1].resolve([issue('b', 8, 'ca'), issue('a', 0, 'bonjour', { type: 'grammar' })]);
		await vi.runAllTimersAsync();
		expect(seen).toEqual([['b'], ['a', 'b']]);
		expect(client.recordIssues).toHaveBeenCalledWith('p1', r.issues);
	});

	it.each([
		{ name: 'ignore removes that issue', act: (r: CorrectionsRunner, l: ProofIssue[]) => r.ignore(l[0]), want: ['2', '3', '4'] },
		{ name: 'adding to the dictionary removes the word whatever its case', act: (r: CorrectionsRunner, l: ProofIssue[]) => r.addToDictionary(l[0]), want: ['3', '4'] },
		{ name: 'ignoring a rule removes its issues', act: (r: CorrectionsRunner, l: ProofIssue[]) => r.ignoreRule(l[2]), want: ['1', '2'] }
	])('$name', async ({ act, want }) => {
		const { client, answers } = fakeClient();
		const r = new CorrectionsRunner(client, () => {});
		r.schedule('p1', 'txt');
		vi.advanceTimersByTime(350);
		const list = [
			issue('1', 0, 'Mot'),
			issue('2', 4, 'mot'),
			issue('3', 8, 'a', { type: 'grammar', ruleId: 'R1', message: 'Accord' }),
			issue('4', 10, 'b', { type: 'grammar', ruleId: 'R1' })
		];
		answers[0].resolve(list);
		await vi.runAllTimersAsync();
		act(r, list);
		expect(r.issues.map((i) => i.id)).toEqual(want);
	});
});
