// The spelling pass of the background check over 5,000 phrases, beside nspell asked about the
// same words in a bare loop, in the same run; then the same pass once its results are cached.
// The worker runs in-process here (the same check function), so the figure is the client's cost
// around the dictionary: cutting, caching, request matching.
import dictionary from 'dictionary-fr';
import nspell from 'nspell';
import { lookupForm, wordsToCheck } from '../src/lib/proofreading/words';
import { makeHarness, project } from '../src/lib/proofreading/testHarness';

export const PHRASES = 5000;
export const GOAL_RATIO = 1.5;
const ROUNDS = 2;
export const GOAL_CACHED_RATIO = 0.05;

const WORDS = ['Bonjour', 'demain', 'réplique', 'attends', 'viens', 'encore', 'Élise', 'là-bas', "l'orthographe", "aujourd'hui", 'maison', 'partir', 'toujours', 'jamais', 'ONU'];
const TYPOS = ['orthografe', 'bonjur', 'démin', 'répliqe', 'toujour'];

/** 5,000 phrase texts of everyday words, one in a hundred with a typo. */
export function texts(): string[] {
	return Array.from({ length: PHRASES }, (_, i) => {
		const w = (k: number) => WORDS[(i * 7 + k * 3) % WORDS.length];
		const typo = i % 100 === 0 ? ` ${TYPOS[(i / 100) % TYPOS.length]}` : '';
		return `${w(0)} ${w(1)}, ${w(2)} numéro ${i} ${w(3)}${typo} !`;
	});
}

export async function run(): Promise<void> {
	const speller = nspell(dictionary);
	const list = texts();

	let sink = 0;
	const bareLoop = () => {
		const start = performance.now();
		for (const text of list) {
			for (const { word } of wordsToCheck(text)) {
				const form = lookupForm(word);
				if (!speller.correct(form)) sink += speller.suggest(form).length;
			}
		}
		return performance.now() - start;
	};
	const pass = async () => {
		const h = makeHarness({ speller });
		h.client.startSpellWorker();
		await h.client.loadProofingLists();
		const p = project('bench', list);
		await h.client.openProjectCorrections(p);
		const start = performance.now();
		await h.client.runBackgroundCheck(p);
		const took = performance.now() - start;
		const again = async () => {
			const t = performance.now();
			await h.client.runBackgroundCheck(p);
			return performance.now() - t;
		};
		return { took, again };
	};
	// Interleaved rounds, the fastest of each kept: the machine's load moves both alike.
	let bare = Infinity;
	let ours = Infinity;
	let last: Awaited<ReturnType<typeof pass>> | null = null;
	for (let round = 0; round < ROUNDS; round++) {
		bare = Math.min(bare, bareLoop());
		last = await pass();
		ours = Math.min(ours, last.took);
	}
	const cached = await last!.again();

	const ratio = bare > 0 ? ours / bare : 0;
	const cachedRatio = bare > 0 ? cached / bare : 0;
	console.log(
		`spelling pass (${PHRASES} phrases): ${ours.toFixed(0)} ms; bare nspell on the same words ${bare.toFixed(0)} ms; ratio ${ratio.toFixed(2)}× (goal ≤ ${GOAL_RATIO}×); ` +
			`cached pass ${cached.toFixed(1)} ms, ${cachedRatio.toFixed(3)}× (goal ≤ ${GOAL_CACHED_RATIO}×)`
	);
	(globalThis as Record<string, unknown>).__proofreadingBenchSink = sink;
}
