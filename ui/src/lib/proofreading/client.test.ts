import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CORRECTIONS_DIR, DICTIONARY_FILE, GRAMMAR_EVENTS, IGNORED_RULES_FILE, ProofreadingClient } from './client';
import { DATA, listSpeller, makeHarness, project, settle } from './testHarness';
import { grammarVersion, spellVersion } from './words';

const WORDS = ['rendez-vous', 'à', 'il', 'a', 'été', 'là', 'orthographe', 'paris', 'et', 'bonjour'];
const speller = () => listSpeller(WORDS, { Nantuaa: ['Nantua'], orthografe: ['orthographe'] });

async function started(h = makeHarness({ speller: speller() })) {
	h.client.startSpellWorker();
	await settle();
	return h;
}

const match = (offset: number, length: number, rule: string, issueType = 'grammar', message = 'Accord') => ({
	offset,
	length,
	message,
	replacements: [{ value: 'x1' }, { value: 'x2' }, { value: 'x3' }, { value: 'x4' }, { value: 'x5' }, { value: 'x6' }],
	rule: { id: rule, issueType }
});

afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('spelling through the worker', () => {
	it("checks l'orthographe two characters in, leaves ONU and TGV alone, and checks Paris", async () => {
		const { client } = await started();
		expect(await client.checkSpelling("l'orthografe de l'ONU, TGV, Pariss")).toEqual([
			{ id: 'spelling:2:12', start: 2, end: 12, word: 'orthografe', type: 'spelling', suggestions: ['orthographe'] },
			{ id: 'spelling:13:15', start: 13, end: 15, word: 'de', type: 'spelling', suggestions: [] },
			{ id: 'spelling:28:34', start: 28, end: 34, word: 'Pariss', type: 'spelling', suggestions: [] }
		]);
	});

	it('answers nothing before the worker is ready, and shares one request per text in flight', async () => {
		const h = makeHarness({ speller: speller(), workerReady: false });
		h.client.startSpellWorker();
		await settle();
		expect(await h.client.checkSpelling('Nantuaa')).toEqual([]);
		h.worker()!.onmessage!({ data: { type: 'ready' } });
		const [a, b] = await Promise.all([h.client.checkSpelling('Nantuaa'), h.client.checkSpelling('Nantuaa')]);
		expect(a).toEqual(b);
		expect(h.worker()!.requests).toHaveLength(1);
	});

	it('tells when the worker becomes ready, or that it never will', async () => {
		const h = makeHarness({ speller: speller(), workerReady: false });
		expect(await h.client.whenWorkerReady()).toBe(false);
		h.client.startSpellWorker();
		const waiting = h.client.whenWorkerReady();
		h.worker()!.onmessage!({ data: { type: 'ready' } });
		expect(await waiting).toBe(true);
		const failing = makeHarness({ workerReady: false });
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		failing.client.startSpellWorker();
		const never = failing.client.whenWorkerReady();
		failing.worker()!.onmessage!({ data: { type: 'error', message: 'Échec du chargement du dictionnaire FR: x' } });
		expect(await never).toBe(false);
		expect(await failing.client.whenWorkerReady()).toBe(false);
	});

	it('a worker error fails the pending checks with an empty list, and the next check asks again', async () => {
		const h = await started();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const worker = h.worker()!;
		worker.postMessage = (m) => void worker.requests.push(m);
		const pending = h.client.checkSpelling('Nantuaa');
		worker.onerror!({ message: 'boom' });
		expect(await pending).toEqual([]);
		expect(warn).toHaveBeenCalledWith('[spellcheck] erreur du worker:', 'boom');
		const second = h.client.checkSpelling('Nantuaa');
		expect(worker.requests).toHaveLength(2);
		worker.onmessage!({ data: { type: 'result', id: worker.requests[1].id, error: 'dictionnaire indisponible' } });
		expect(await second).toEqual([]);
	});

	it('a role named Jean-Baptiste O’Neil makes jean, baptiste and neil accepted, but not o', async () => {
		const { client } = await started();
		client.setRoleNames(['Jean-Baptiste O’Neil']);
		expect((await client.checkSpelling('Jean Baptiste O Neil')).map((i) => i.word)).toEqual(['O']);
	});

	it('a word ignored for the session is dropped from every later answer, cached ones too', async () => {
		const { client } = await started();
		client.ignoreWordTemporarily(' NANTUAA ');
		expect(await client.checkSpelling('Nantuaa')).toEqual([]);
	});
});

describe('the personal lists', () => {
	it('adding Nantua stores nantua, drops the spelling results and checks the project again', async () => {
		const h = await started(makeHarness({ speller: listSpeller(WORDS) }));
		const p = project('proj-1', ['Rendez-vous à Nantua']);
		h.setProject(p);
		await h.client.loadProofingLists();
		await h.client.openProjectCorrections(p);
		await h.client.runBackgroundCheck(p);
		expect(h.client.cachedEntry('Rendez-vous à Nantua')?.s?.map((i) => i.word)).toEqual(['Nantua']);
		const revision = get(h.client.correctionsRevision).value;

		await h.client.addDictionaryWord('Nantua');
		expect(JSON.parse(h.fs.text(`${DATA}/${DICTIONARY_FILE}`)!)).toEqual(['nantua']);
		expect(get(h.client.correctionsRevision).value).toBe(revision + 1);
		expect(h.client.versionTags().spellVersion).toBe(spellVersion(['nantua']));
		await settle();
		// The pass ran again with the new word sent to the worker.
		expect(h.worker()!.requests.at(-1)).toMatchObject({ texts: ['Rendez-vous à Nantua'], known: ['nantua'] });
		expect(h.client.cachedEntry('Rendez-vous à Nantua')?.s).toEqual([]);
		expect(await h.client.checkSpelling('Rendez-vous à Nantua')).toEqual([]);
	});

	it('reads only what the files hold well, and edits the lists in order', async () => {
		const h = makeHarness();
		h.fs.put(`${DATA}/${DICTIONARY_FILE}`, JSON.stringify(['Zèbre', 3, 'avion', ' avion ', '', 'Éclair']));
		h.fs.put(`${DATA}/${IGNORED_RULES_FILE}`, JSON.stringify([{ ruleId: 'B_RULE' }, { label: 'sans id' }, { ruleId: 'A_RULE', label: 'Accord' }]));
		const { client } = h;
		await client.loadProofingLists();
		expect(get(client.proofingLists)).toEqual({
			dictWords: ['avion', 'zèbre', 'éclair'],
			ignoredRules: [
				{ ruleId: 'A_RULE', label: 'Accord' },
				{ ruleId: 'B_RULE', label: 'B_RULE' }
			]
		});
		await client.replaceDictionaryWord('avion', 'Avion');
		await client.addDictionaryWord('bateau');
		await client.replaceDictionaryWord('avion', 'bateau');
		expect(get(client.proofingLists).dictWords).toEqual(['bateau', 'zèbre', 'éclair']);
		await client.replaceDictionaryWord('bateau', '  ');
		await client.removeDictionaryWord('zèbre');
		expect(JSON.parse(h.fs.text(`${DATA}/${DICTIONARY_FILE}`)!)).toEqual(['bateau', 'éclair']);
		await client.restoreGrammarRule('A_RULE');
		await client.ignoreGrammarRule('C_RULE', '');
		await client.ignoreGrammarRule('C_RULE', 'autre');
		expect(JSON.parse(h.fs.text(`${DATA}/${IGNORED_RULES_FILE}`)!)).toEqual([
			{ ruleId: 'B_RULE', label: 'B_RULE' },
			{ ruleId: 'C_RULE', label: 'C_RULE' }
		]);
		expect(h.fs.text(`${DATA}/${IGNORED_RULES_FILE}.tmp`)).toBeUndefined();
	});

	it('unreadable files give empty lists, loaded once per start', async () => {
		const h = makeHarness();
		h.fs.put(`${DATA}/${DICTIONARY_FILE}`, '{not json');
		await Promise.all([h.client.loadProofingLists(), h.client.loadProofingLists()]);
		expect(get(h.client.proofingLists)).toEqual({ dictWords: [], ignoredRules: [] });
		expect(h.fs.calls.filter((c) => c.op === 'readText')).toHaveLength(2);
	});
});

describe('the project cache', () => {
	it('keeps the grammar parts and drops the spelling parts of a cache made with another dictionary', async () => {
		const h = makeHarness();
		await h.client.loadProofingLists();
		const g = [{ start: 0, end: 2, word: 'Il', suggestions: [], message: 'Accord', ruleId: 'R' }];
		const s = [{ start: 3, end: 4, word: 'a', suggestions: [] }];
		for (const id of ['one', 'two']) {
			h.fs.put(
				`${DATA}/${CORRECTIONS_DIR}/${id}.json`,
				JSON.stringify({ spellVersion: 'fr-dict-3:old', grammarVersion: grammarVersion([]), entries: { 'Il a': { s, g }, 'Gone text': { s } } })
			);
		}
		for (const id of ['one', 'two']) {
			await h.client.openProjectCorrections(project(id, ['Il a', 'Autre']));
			expect(h.client.cachedEntry('Il a')).toEqual({ g });
			expect(h.client.cachedEntry('Gone text')).toBeUndefined();
		}
	});

	it.each([
		['entries as an array', { spellVersion: spellVersion([]), grammarVersion: grammarVersion([]), entries: [{ s: [] }] }],
		['no versions', { entries: { 'Il a': { s: [] } } }],
		['not json', 'nope']
	])('a cache with %s counts as empty', async (_name, content) => {
		const h = makeHarness();
		await h.client.loadProofingLists();
		h.fs.put(`${DATA}/${CORRECTIONS_DIR}/p.json`, typeof content === 'string' ? content : JSON.stringify(content));
		await h.client.openProjectCorrections(project('p', ['Il a']));
		expect(h.client.cachedEntry('Il a')).toBeUndefined();
	});

	it('saves 1,500 ms after a stored result, with the current tags, and at once on closing', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		const h = await started();
		await h.client.loadProofingLists();
		await h.client.openProjectCorrections(project('p1', ['Nantuaa']));
		await h.client.checkSpelling('Nantuaa');
		const file = `${DATA}/${CORRECTIONS_DIR}/p1.json`;
		await vi.advanceTimersByTimeAsync(1499);
		expect(h.fs.text(file)).toBeUndefined();
		await vi.advanceTimersByTimeAsync(1);
		expect(JSON.parse(h.fs.text(file)!)).toEqual({
			spellVersion: spellVersion([]),
			grammarVersion: grammarVersion([]),
			entries: { Nantuaa: { s: [{ start: 0, end: 7, word: 'Nantuaa', suggestions: ['Nantua'] }] } }
		});
		h.fs.files.delete(file);
		await h.client.closeProjectCorrections();
		expect(JSON.parse(h.fs.text(file)!).entries).toHaveProperty('Nantuaa');
		expect(h.client.cachedEntry('Nantuaa')).toBeUndefined();
	});

	it('never writes a cache for a project id that would leave its folder', async () => {
		const h = await started();
		await h.client.openProjectCorrections(project('../evil', ['Nantuaa']));
		await h.client.checkSpelling('Nantuaa');
		await h.client.closeProjectCorrections();
		expect([...h.fs.files.keys()].filter((k) => k.includes('evil'))).toEqual([]);
	});

	it('a result that comes back after the cache was dropped is not stored', async () => {
		const h = await started();
		await h.client.openProjectCorrections(project('p1', ['Nantuaa']));
		const late = h.client.checkSpelling('Nantuaa');
		h.client.forgetTexts(['Nantuaa']);
		await late;
		expect(h.client.cachedEntry('Nantuaa')).toBeUndefined();
	});
});

describe('grammar', () => {
	async function grammarOn() {
		const h = await started();
		h.status.installed = true;
		await h.client.requestGrammar();
		return h;
	}

	it('reads LanguageTool: misspellings skipped, five suggestions, merged with the spelling issues by place', async () => {
		const h = await grammarOn();
		h.grammar = () => JSON.stringify({ matches: [match(3, 2, 'R_ACCORD'), match(0, 2, 'SPELL', 'misspelling')] });
		await h.client.ignoreGrammarRule('OFF_RULE', 'Off');
		const partial: string[][] = [];
		const all = await h.client.checkText('Il at bonjour', (s) => partial.push(s.map((i) => i.word)));
		expect(partial).toEqual([['at']]);
		expect(all).toEqual([
			{ id: 'spelling:3:5', start: 3, end: 5, word: 'at', type: 'spelling', suggestions: [] },
			{ id: 'grammar:3:5', start: 3, end: 5, word: 'at', type: 'grammar', suggestions: ['x1', 'x2', 'x3', 'x4', 'x5'], message: 'Accord', ruleId: 'R_ACCORD' }
		]);
		expect(h.calls.find((c) => c.cmd === 'grammar_check')?.args).toEqual({ text: 'Il at bonjour', disabledRules: ['OFF_RULE'] });
	});

	it('a failed or unreadable check gives nothing; only a failure is asked again', async () => {
		const h = await grammarOn();
		await h.client.openProjectCorrections(project('p', ['Il a', 'Et là']));
		h.grammar = () => {
			throw 'grammar server port taken';
		};
		expect(await h.client.checkGrammar('Il a')).toEqual([]);
		h.grammar = () => 'not json';
		expect(await h.client.checkGrammar('Il a')).toEqual([]);
		expect(await h.client.checkGrammar('Il a')).toEqual([]);
		expect(h.calls.filter((c) => c.cmd === 'grammar_check')).toHaveLength(2);
		expect(await h.client.checkGrammar('   ')).toEqual([]);
		expect(h.calls.filter((c) => c.cmd === 'grammar_check')).toHaveLength(2);
	});

	it('turned on while the engine is missing: the confirmation opens and "Annuler" leaves it off', async () => {
		const h = await started();
		await h.client.requestGrammar();
		expect(get(h.client.grammarRuntime)).toMatchObject({ phase: 'confirm', neededBytes: 180_000_000 });
		expect(ProofreadingClient.grammarSwitchOn(get(h.client.spellcheckSettings), get(h.client.grammarRuntime))).toBe(true);
		h.client.dismissGrammarInstall();
		expect(get(h.client.grammarRuntime).phase).toBe('idle');
		expect(get(h.client.spellcheckSettings).grammarEnabled).toBe(false);
	});

	it('an installation follows the three events, turns grammar on and checks the project’s grammar', async () => {
		const h = await started();
		const p = project('p', ['Il a été là']);
		h.setProject(p);
		await h.client.openProjectCorrections(p);
		await h.client.runBackgroundCheck(p);
		const phases: string[] = [];
		h.ensure = async () => {
			for (const [event, percent] of [
				[GRAMMAR_EVENTS.download, 40],
				[GRAMMAR_EVENTS.verify, 100],
				[GRAMMAR_EVENTS.install, 70]
			] as const) {
				h.emit(event, { percent });
				const g = get(h.client.grammarRuntime);
				phases.push(`${g.phase} ${g.percent}`);
			}
			h.status.installed = true;
		};
		await h.client.requestGrammar();
		await h.client.installGrammarRuntime();
		expect(phases).toEqual(['downloading 40', 'verifying 100', 'installing 70']);
		expect(get(h.client.grammarRuntime)).toMatchObject({ installed: true, phase: 'idle' });
		expect(get(h.client.spellcheckSettings).grammarEnabled).toBe(true);
		expect(h.storage.get('velmaris.grammar.enabled')).toBe('1');
		expect(h.listeners.size).toBe(0);
		// The watcher's rerun once grammar is usable: the pass now checks the grammar.
		h.client.rerunBackgroundCheck();
		await settle();
		expect(h.calls.filter((c) => c.cmd === 'grammar_check').map((c) => c.args.text)).toEqual(['Il a été là']);
	});

	it('turned off while it installs, grammar stays off once the installation ends', async () => {
		const h = await started();
		let finish!: () => void;
		h.ensure = () => new Promise<void>((resolve) => (finish = resolve));
		await h.client.requestGrammar();
		const install = h.client.installGrammarRuntime();
		await settle();
		const on = () => ProofreadingClient.grammarSwitchOn(get(h.client.spellcheckSettings), get(h.client.grammarRuntime));
		expect(on()).toBe(true);
		await h.client.disableGrammar();
		expect(on()).toBe(false);
		expect(h.calls.map((c) => c.cmd)).toContain('grammar_stop');
		finish();
		await install;
		expect(get(h.client.grammarRuntime)).toMatchObject({ installed: true, phase: 'idle' });
		expect(get(h.client.spellcheckSettings).grammarEnabled).toBe(false);
		expect(h.storage.get('velmaris.grammar.enabled')).toBe('0');
	});

	it('a failed installation shows its text and leaves grammar off', async () => {
		const h = await started();
		h.ensure = async () => {
			throw 'grammar manifest GET: connection refused';
		};
		await h.client.requestGrammar();
		await h.client.installGrammarRuntime();
		expect(get(h.client.grammarRuntime)).toMatchObject({ phase: 'error', error: 'grammar manifest GET: connection refused', installed: false });
		expect(get(h.client.spellcheckSettings).grammarEnabled).toBe(false);
		expect(h.listeners.size).toBe(0);
	});
});

describe('switches', () => {
	it.each([
		[{}, { enabled: true, grammarEnabled: false }],
		[{ 'velmaris.spellcheck.enabled': '0', 'velmaris.grammar.enabled': '1' }, { enabled: false, grammarEnabled: true }],
		[{ 'velmaris.spellcheck.enabled': 'yes' }, { enabled: true, grammarEnabled: false }]
	])('read %j as %j', (storage, expected) => {
		expect(get(makeHarness({ storage }).client.spellcheckSettings)).toEqual(expected);
	});

	it('a storage that cannot be read or written gives the defaults and keeps the switch', () => {
		const h = makeHarness();
		const broken = {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {
				throw new Error('denied');
			}
		};
		const client = new ProofreadingClient({ ...(h.client as unknown as { services: object }).services, storage: () => broken } as never);
		expect(get(client.spellcheckSettings)).toEqual({ enabled: true, grammarEnabled: false });
		client.setSpellcheckEnabled(false);
		expect(get(client.spellcheckSettings).enabled).toBe(false);
	});
});

describe('the background pass', () => {
	it('checks each distinct text once, then the grammar of those without it, a few at a time', async () => {
		const h = await started();
		h.status.installed = true;
		await h.client.requestGrammar();
		let running = 0;
		let peak = 0;
		const releases: (() => void)[] = [];
		h.grammar = () =>
			new Promise((resolve) => {
				running++;
				peak = Math.max(peak, running);
				releases.push(() => {
					running--;
					resolve(JSON.stringify({ matches: [] }));
				});
			});
		const texts = Array.from({ length: 10 }, (_, i) => `Texte ${i}`);
		const p = project('p', [...texts, 'Texte 0', '  ']);
		await h.client.openProjectCorrections(p);
		const pass = h.client.runBackgroundCheck(p);
		await settle(200);
		expect(h.worker()!.askedTexts).toEqual(texts);
		expect(get(h.client.backgroundCheck)).toMatchObject({ running: true, phase: 'grammar', total: 10, done: 0 });
		while (releases.length) {
			releases.shift()!();
			await settle();
		}
		await pass;
		expect(peak).toBe(h.client.checkPoolSize());
		expect(get(h.client.backgroundCheck)).toMatchObject({ running: false, phase: 'idle', done: 10 });
	});

	it('a cancel stops the pass and forgets its project, so lists changes do not start it again', async () => {
		const h = await started();
		const p = project('p', ['Nantuaa']);
		h.setProject(p);
		void h.client.runBackgroundCheck(p);
		h.client.cancelBackgroundCheck();
		expect(get(h.client.backgroundCheck)).toEqual({ running: false, phase: 'idle', total: 0, done: 0 });
		await settle();
		const before = h.worker()!.requests.length;
		await h.client.addDictionaryWord('autre');
		await settle();
		expect(h.worker()!.requests.length).toBe(before);
	});
});
