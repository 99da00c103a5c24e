// One keystroke of the search panel: the matches over 5,000 phrases of three segments, beside
// the same texts searched in a bare loop with the matcher alone, measured in the same run.
import { phrase, seg } from '../src/lib/document/fixtures/builders';
import { findMatches } from '../src/lib/panels/searchReplace/matches';
import { findOccurrences } from '../src/lib/state/phraseTextOps';
import { keystrokeTimes } from './keystrokes';

const PHRASES = 5000;
const ROUNDS = 40;
export const GOAL_MS = 8;
export const GOAL_RATIO = 1.5;

export async function run(): Promise<void> {
	const words = ['Bonjour', 'demain', 'réplique', 'Attends', 'viens', 'encore', 'Élise', 'là-bas'];
	const phrases = Array.from({ length: PHRASES }, (_, i) => {
		const t = i * 1.5;
		const w = (k: number) => words[(i + k) % words.length];
		return phrase({
			id: `p${i}`,
			startTime: t,
			endTime: t + 1.2,
			segments: [seg(`${w(0)} ${w(1)}, `, t, t + 0.4), seg(`numéro ${i} ${w(2)} `, t + 0.4, t + 0.8), seg(`et ${w(3)} !`, t + 0.8, t + 1.2)]
		});
	}).reverse();
	const texts = phrases.flatMap((p) => p.segments.map((s) => s.text));
	const typed = ['r', 'ré', 'rép', 'répl', 'répli', 'réplique'];

	let sink = 0;
	const bare = (q: string) => {
		for (const t of texts) sink += findOccurrences(t, q).length;
	};
	const ours = (q: string) => {
		sink += findMatches(phrases, q).length;
	};
	keystrokeTimes([bare, ours], typed, ROUNDS);
	const [base, mine] = keystrokeTimes([bare, ours], typed, ROUNDS);
	const ratio = base.median > 0 ? mine.median / base.median : 0;
	const fastestRatio = base.fastest > 0 ? mine.fastest / base.fastest : 0;
	const matches = findMatches(phrases, typed[typed.length - 1]).length;
	console.log(
		`search panel per keystroke (${PHRASES} phrases, 3 segments, ${matches} matches of "${typed[typed.length - 1]}"): ${mine.median.toFixed(2)} ms; ` +
			`bare findOccurrences loop ${base.median.toFixed(2)} ms; ratio ${ratio.toFixed(2)}× (goal ≤ ${GOAL_RATIO}× and < ${GOAL_MS} ms); ` +
			`fastest keystrokes ${mine.fastest.toFixed(2)} ms beside ${base.fastest.toFixed(2)} ms, ${fastestRatio.toFixed(2)}×`
	);
	// Kept where the engine cannot prove it unused, so neither loop is optimised away.
	(globalThis as Record<string, unknown>).__searchBenchSink = sink;
}
