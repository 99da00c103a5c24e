import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { createCorrectionsScan, SCAN_CHUNK } from './scan';
import { listSpeller, makeHarness, project, settle } from './testHarness';
import { ProjectCorrectionsWatcher } from './watcher';
import { DATA } from './testHarness';
import { CORRECTIONS_DIR } from './client';

const phrases = (texts: string[]) => texts.map((text, i) => ({ id: `p${i + 1}`, text }));

async function setup() {
	const h = makeHarness({ speller: listSpeller(['il', 'a', 'été', 'là']) });
	h.client.startSpellWorker();
	await settle();
	return h;
}

describe('the corrections scan', () => {
	it('keeps the phrases with findings and counts every phrase handled', async () => {
		const h = await setup();
		const scan = createCorrectionsScan(h.client, () => phrases(['Il a été là', 'Il a éte', '  ', 'Zut']));
		await scan.scanCorrections();
		const s = get(scan);
		expect(s).toMatchObject({ status: 'done', processed: 4, total: 4 });
		expect([...s.results.keys()]).toEqual(['p2', 'p4']);
		expect(s.results.get('p2')!.map((i) => i.word)).toEqual(['éte']);
		scan.setPhraseCorrections('p2', []);
		expect([...get(scan).results.keys()]).toEqual(['p4']);
	});

	it('a newer scan or a reset abandons the older one, and a cancel says so', async () => {
		const h = await setup();
		const scan = createCorrectionsScan(h.client, () => []);
		const worker = h.worker()!;
		const held: (() => void)[] = [];
		const post = worker.postMessage.bind(worker);
		worker.postMessage = (m) => void held.push(() => post(m));
		const first = scan.scanCorrections({ phrases: phrases(['Zut']) });
		await settle();
		scan.cancelCorrectionsScan();
		expect(get(scan).status).toBe('cancelled');
		held.splice(0).forEach((go) => go());
		await first;
		expect(get(scan)).toMatchObject({ status: 'cancelled', processed: 0 });
		expect(get(scan).results.size).toBe(0);
		worker.postMessage = post;
		await scan.scanCorrections({ phrases: phrases(['Zut']) });
		scan.resetCorrectionsScan();
		expect(get(scan)).toMatchObject({ status: 'idle', processed: 0, total: 0 });
		expect(get(scan).results.size).toBe(0);
	});

	it('"force" checks every phrase again even when results were cached', async () => {
		const h = await setup();
		await h.client.openProjectCorrections(project('p', ['Zut']));
		const scan = createCorrectionsScan(h.client, () => phrases(['Zut']));
		await scan.scanCorrections();
		await scan.scanCorrections();
		expect(h.worker()!.requests).toHaveLength(1);
		await scan.scanCorrections({ force: true });
		expect(h.worker()!.requests).toHaveLength(2);
	});
});

describe('the corrections scan over a large project', () => {
	it('asks the worker in a few batches, stores a chunk at a time, and gives each phrase its findings', async () => {
		const h = await setup();
		const texts = Array.from({ length: 1000 }, (_, i) => (i % 100 === 0 ? `Il a éte ${i}` : `Il a été là ${i % 10}`));
		const list = phrases(texts);
		await h.client.openProjectCorrections(project('big', texts));
		const scan = createCorrectionsScan(h.client, () => list);
		let updates = 0;
		const stop = scan.subscribe(() => updates++);
		updates = 0;
		await scan.scanCorrections();
		stop();
		const s = get(scan);
		expect(s).toMatchObject({ status: 'done', processed: 1000, total: 1000 });
		// 1000 phrases, 20 distinct texts once the repeats are shared.
		expect(h.worker()!.requests.length).toBeLessThanOrEqual(Math.ceil(1000 / SCAN_CHUNK));
		expect(h.worker()!.askedTexts.length).toBe(new Set(texts).size);
		expect(updates).toBeLessThanOrEqual(Math.ceil(1000 / SCAN_CHUNK) + 2);
		const flagged = [...s.results.keys()];
		expect(flagged).toEqual(list.filter((_, i) => i % 100 === 0).map((p) => p.id));
		for (const id of flagged) expect(s.results.get(id)!.map((i) => i.word)).toEqual(['éte']);
	});

	it('a text already in flight is not asked again by a second scan', async () => {
		const h = await setup();
		const worker = h.worker()!;
		const held: (() => void)[] = [];
		const post = worker.postMessage.bind(worker);
		worker.postMessage = (m) => void held.push(() => post(m));
		const scan = createCorrectionsScan(h.client, () => phrases(['Zut', 'Flûte']));
		const first = h.client.checkText('Zut');
		const whole = scan.scanCorrections();
		await settle();
		held.splice(0).forEach((go) => go());
		await Promise.all([first, whole]);
		expect(worker.askedTexts).toEqual(['Zut', 'Flûte']);
		expect([...get(scan).results.keys()]).toEqual(['p1', 'p2']);
	});
});

describe('the open project follower', () => {
	it('opens the cache and checks a project, and closes both when it goes', async () => {
		const h = await setup();
		let resets = 0;
		const watcher = new ProjectCorrectionsWatcher(h.client, () => resets++);
		const p = project('p1', ['Zut']);
		h.setProject(p);
		watcher.projectChanged(p);
		await settle(100);
		expect(resets).toBe(1);
		expect(h.client.openProjectId).toBe('p1');
		expect(h.client.cachedEntry('Zut')?.s?.map((i) => i.word)).toEqual(['Zut']);
		watcher.projectChanged(p);
		expect(resets).toBe(1);
		watcher.projectChanged(null);
		await settle();
		expect(resets).toBe(2);
		expect(h.client.openProjectId).toBeNull();
		expect(get(h.client.backgroundCheck).running).toBe(false);
		expect(JSON.parse(h.fs.text(`${DATA}/${CORRECTIONS_DIR}/p1.json`)!).entries).toHaveProperty('Zut');
	});

	it('checks the grammar again when grammar becomes usable on a followed project', async () => {
		const h = await setup();
		const watcher = new ProjectCorrectionsWatcher(h.client, () => {});
		const p = project('p1', ['Il a']);
		h.setProject(p);
		watcher.projectChanged(p);
		await settle(100);
		h.status.installed = true;
		await h.client.requestGrammar();
		watcher.grammarChanged(true, true);
		watcher.grammarChanged(true, true);
		await settle(100);
		expect(h.calls.filter((c) => c.cmd === 'grammar_check').map((c) => c.args.text)).toEqual(['Il a']);
	});
});
