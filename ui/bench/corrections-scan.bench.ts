// The "Corrections" tab's scan of 5,000 phrases through a worker that answers over a real message
// channel (each request and answer structured-cloned and delivered by the event loop, as a web
// worker's are), beside nspell alone on the same texts with a word cache, in the same run. The
// first scan counts the dictionary's load on both sides; the rescan ("Relancer l'analyse") forgets
// the stored results and asks again, as the button does, beside nspell's checks alone.
import dictionary from 'dictionary-fr';
import nspell from 'nspell';
import { get } from 'svelte/store';
import { MessageChannel, type MessagePort } from 'node:worker_threads';
import type { WorkerLike } from '../src/lib/proofreading/client';
import { createCorrectionsScan } from '../src/lib/proofreading/scan';
import { memoSpeller, spellingIssues, type Speller } from '../src/lib/proofreading/spellCore';
import { makeHarness, project } from '../src/lib/proofreading/testHarness';
import type { ToWorker } from '../src/lib/proofreading/types';
import { lookupForm, wordsToCheck } from '../src/lib/proofreading/words';
import { PHRASES, texts } from './proofreading.bench';

export const GOAL_RATIO = 2;

/** The spelling worker's message handling on the far end of a channel. */
class ChannelWorker implements WorkerLike {
	onmessage: WorkerLike['onmessage'] = null;
	onerror: WorkerLike['onerror'] = null;
	onmessageerror: WorkerLike['onmessageerror'] = null;
	private readonly near: MessagePort;
	private readonly far: MessagePort;

	constructor() {
		const channel = new MessageChannel();
		this.near = channel.port1;
		this.far = channel.port2;
		this.near.on('message', (data) => this.onmessage?.({ data }));
		let speller: Speller | null = null;
		this.far.on('message', (message: ToWorker) => {
			const checker = speller!;
			const known = new Set(message.known);
			this.far.postMessage({ type: 'result', id: message.id, issues: message.texts.map((text) => spellingIssues(text, known, checker)) });
		});
		setTimeout(() => {
			speller = memoSpeller(nspell(dictionary));
			this.far.postMessage({ type: 'ready' });
		}, 0);
	}

	postMessage(message: ToWorker): void {
		this.near.postMessage(message);
	}

	close(): void {
		this.near.close();
		this.far.close();
	}
}

export async function run(): Promise<void> {
	const list = texts();
	const phrases = list.map((text, i) => ({ id: `p${i + 1}`, text }));

	let sink = 0;
	const baseline = () => {
		const start = performance.now();
		const speller = nspell(dictionary);
		const loaded = performance.now();
		const seen = new Map<string, number>();
		for (const text of list) {
			for (const { word } of wordsToCheck(text)) {
				const form = lookupForm(word);
				let n = seen.get(form);
				if (n === undefined) {
					n = speller.correct(form) ? 0 : speller.suggest(form).length;
					seen.set(form, n);
				}
				sink += n;
			}
		}
		const end = performance.now();
		return { withLoad: end - start, checks: end - loaded };
	};

	const ours = async () => {
		let worker: ChannelWorker | null = null;
		const client = makeHarness({ createWorker: () => (worker = new ChannelWorker()) }).client;
		const start = performance.now();
		client.startSpellWorker();
		await client.whenWorkerReady();
		await client.openProjectCorrections(project('bench', list));
		const scan = createCorrectionsScan(client, () => phrases);
		await scan.scanCorrections();
		const first = performance.now() - start;
		const again = performance.now();
		await scan.scanCorrections({ force: true });
		const rescan = performance.now() - again;
		const found = [...get(scan).results.values()].reduce((n, issues) => n + issues.length, 0);
		(worker as ChannelWorker | null)?.close();
		return { first, rescan, found };
	};

	// Interleaved rounds, the fastest of each kept: the machine's load moves both alike.
	let base = { withLoad: Infinity, checks: Infinity };
	let best = { first: Infinity, rescan: Infinity, found: 0 };
	for (let round = 0; round < 2; round++) {
		const b = baseline();
		base = { withLoad: Math.min(base.withLoad, b.withLoad), checks: Math.min(base.checks, b.checks) };
		const o = await ours();
		best = { first: Math.min(best.first, o.first), rescan: Math.min(best.rescan, o.rescan), found: o.found };
	}
	const firstRatio = best.first / base.withLoad;
	// The rescan finds the dictionary loaded: it is set beside the checks alone.
	const rescanRatio = best.rescan / base.checks;
	console.log(
		`corrections scan (${PHRASES} phrases, ${best.found} findings): first scan ${best.first.toFixed(0)} ms beside nspell with a word cache ` +
			`${base.withLoad.toFixed(0)} ms (dictionary load included; checks alone ${base.checks.toFixed(0)} ms), ratio ${firstRatio.toFixed(2)}×; ` +
			`rescan ${best.rescan.toFixed(0)} ms, ${rescanRatio.toFixed(2)}× the checks alone (goal ≤ ${GOAL_RATIO}× for both)`
	);
	(globalThis as Record<string, unknown>).__correctionsScanBenchSink = sink;
}
