// Grouping and filtering of the "Dialogues" tab per search keystroke: 5,000 phrases under 400
// loops, beside a plain filter and sort of the same array measured in the same run.
import { loop, phrase } from '../src/lib/document/fixtures/builders';
import { groupPhrases } from '../src/lib/panels/phraseList/grouping';
import { keystrokeTimes } from './keystrokes';

const PHRASES = 5000;
const LOOPS = 400;
const ROUNDS = 40;
export const GOAL_MS = 8;
export const GOAL_RATIO = 3;

export async function run(): Promise<void> {
	const words = ['bonjour', 'demain', 'réplique', 'attends', 'viens', 'encore'];
	const phrases = Array.from({ length: PHRASES }, (_, i) =>
		phrase({ id: `p${i}`, startTime: i * 1.2, endTime: i * 1.2 + 1, text: `${words[i % words.length]} numéro ${i}`, roleId: `r${i % 8}` })
	).reverse();
	const span = (PHRASES * 1.2) / LOOPS;
	const loops = Array.from({ length: LOOPS }, (_, i) => loop(`l${i}`, i * span, i * span + span * 0.9, i + 1));
	const typed = ['r', 'ré', 'rép', 'répl', 'répli', 'réplique'];

	const plain = (q: string) => phrases.filter((p) => p.text.toLowerCase().includes(q)).sort((a, b) => a.startTime - b.startTime);
	const grouped = (q: string) => groupPhrases(phrases, loops, 'all', q);

	keystrokeTimes([plain, grouped], typed, ROUNDS);
	const [base, ours] = keystrokeTimes([plain, grouped], typed, ROUNDS).map((t) => t.median);
	const ratio = base > 0 ? ours / base : 0;
	console.log(
		`phrase list grouping per keystroke (${PHRASES} phrases, ${LOOPS} loops): ${ours.toFixed(2)} ms; plain filter+sort ${base.toFixed(2)} ms; ratio ${ratio.toFixed(2)}× (goal < ${GOAL_RATIO}× and < ${GOAL_MS} ms)`
	);
}
