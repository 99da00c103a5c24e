// The spelling and grammar client: the two switches, the personal lists and their files, the
// per-project cache of results and its file, the spelling worker, the grammar engine's commands,
// and the background pass over a whole project. Everything outside comes through
// `ProofreadingServices`, so tests hand it fakes.
import { get, writable, type Writable } from 'svelte/store';
import type { FileSystem } from '../desktop/fs';
import { errorText, isSafeIdComponent } from '../text';
import { grammarIssuesOf } from './languageTool';
import { checkPoolSize, runPool } from './pool';
import { readCacheFile, readIgnoredRules, readWordList, type CacheFile } from './files';
import type {
	BackgroundCheckState,
	CacheEntry,
	CorrectionIssue,
	FromWorker,
	GrammarRuntimeState,
	IgnoredRule,
	IssueType,
	ProofingLists,
	ProofreadProject,
	SpellcheckSettings,
	StoredIssue,
	ToWorker
} from './types';
import { byCodeUnit, grammarVersion, normalizeWord, roleNameWords, spellVersion } from './words';

export const SPELL_ENABLED_KEY = 'velmaris.spellcheck.enabled';
export const GRAMMAR_ENABLED_KEY = 'velmaris.grammar.enabled';
export const DICTIONARY_FILE = 'settings/custom-dictionary.json';
export const IGNORED_RULES_FILE = 'settings/ignored-grammar-rules.json';
export const CORRECTIONS_DIR = 'settings/corrections';
export const SAVE_DELAY_MS = 1500;
export const GRAMMAR_EVENTS = {
	download: 'grammar://runtime-download-progress',
	verify: 'grammar://verify-progress',
	install: 'grammar://install-progress'
} as const;
const WORKER_WAITS = 100;
/** Texts per worker message: a few thousand phrases cost a few dozen round trips. */
export const SPELL_BATCH = 250;
const WORKER_WAIT_MS = 100;

export interface WorkerLike {
	postMessage(message: ToWorker): void;
	onmessage: ((event: { data: unknown }) => void) | null;
	onerror: ((event: { message?: string }) => void) | null;
	onmessageerror: ((event: unknown) => void) | null;
}

export interface KeyValueStorage {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
}

export interface ProofreadingServices {
	invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
	listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
	fs: FileSystem;
	appDataDir(): Promise<string>;
	/** The interface's local storage, or null where there is none. */
	storage(): KeyValueStorage | null;
	/** Creates the spelling worker; null where the platform has no workers. */
	createWorker: (() => WorkerLike) | null;
	/** The project open in the editor, or null. */
	openProject(): ProofreadProject | null;
	processors(): number | undefined;
	wait(ms: number): Promise<void>;
}

type Kind = 's' | 'g';

function readSwitch(storage: KeyValueStorage | null, key: string, fallback: boolean): boolean {
	try {
		const v = storage?.getItem(key);
		return v === '1' ? true : v === '0' ? false : fallback;
	} catch {
		return fallback;
	}
}

function withId(issue: StoredIssue, type: IssueType): CorrectionIssue {
	const out: CorrectionIssue = { id: `${type}:${issue.start}:${issue.end}`, start: issue.start, end: issue.end, word: issue.word, type, suggestions: [...issue.suggestions] };
	if (issue.message !== undefined) out.message = issue.message;
	if (issue.ruleId !== undefined) out.ruleId = issue.ruleId;
	return out;
}

function stored(issue: StoredIssue): StoredIssue {
	const out: StoredIssue = { start: issue.start, end: issue.end, word: issue.word, suggestions: [...(issue.suggestions ?? [])] };
	if (issue.message !== undefined) out.message = issue.message;
	if (issue.ruleId !== undefined) out.ruleId = issue.ruleId;
	return out;
}

const byPlace = (a: CorrectionIssue, b: CorrectionIssue) => a.start - b.start || a.end - b.end;

export class ProofreadingClient {
	readonly spellcheckSettings: Writable<SpellcheckSettings>;
	readonly grammarRuntime = writable<GrammarRuntimeState>({ installed: false, phase: 'idle', percent: 0, neededBytes: 0, error: null, wanted: false });
	readonly proofingLists = writable<ProofingLists>({ dictWords: [], ignoredRules: [] });
	readonly spellWorkerStatus = writable({ ready: false });
	readonly backgroundCheck = writable<BackgroundCheckState>({ running: false, phase: 'idle', total: 0, done: 0 });
	readonly correctionsRevision = writable({ value: 0 });

	private spellTag = spellVersion([]);
	private grammarTag = grammarVersion([]);
	private projectId: string | null = null;
	private entries = new Map<string, CacheEntry>();
	private inflight = new Map<string, Promise<StoredIssue[]>>();
	private generation = 0;
	private saveTimer: ReturnType<typeof setTimeout> | null = null;
	private readonly temporarilyIgnored = new Set<string>();
	private roleWords = new Set<string>();
	private worker: WorkerLike | null = null;
	private workerStarted = false;
	private requestNumber = 0;
	private readonly pending = new Map<number, { resolve: (issues: StoredIssue[][]) => void; reject: (err: Error) => void }>();
	private listsLoad: Promise<void> | null = null;
	private workerFailed = false;
	private readyWaiters: ((ready: boolean) => void)[] = [];
	private backgroundGeneration = 0;
	private backgroundProjectId: string | null = null;

	constructor(private readonly services: ProofreadingServices) {
		const storage = services.storage();
		this.spellcheckSettings = writable({
			enabled: readSwitch(storage, SPELL_ENABLED_KEY, true),
			grammarEnabled: readSwitch(storage, GRAMMAR_ENABLED_KEY, false)
		});
	}

	// ---- reading the state

	get workerReady(): boolean {
		return get(this.spellWorkerStatus).ready;
	}

	get openProjectId(): string | null {
		return this.projectId;
	}

	/** The version tags results are stored under. */
	versionTags(): { spellVersion: string; grammarVersion: string } {
		return { spellVersion: this.spellTag, grammarVersion: this.grammarTag };
	}

	/** The cached parts of a text (tests and the pass read it). */
	cachedEntry(text: string): CacheEntry | undefined {
		return this.entries.get(text);
	}

	private grammarOn(): boolean {
		return get(this.spellcheckSettings).grammarEnabled && get(this.grammarRuntime).installed;
	}

	// ---- checks

	/** Looks for the stored part, then a check of the same kind and text in flight, else runs one. */
	private cachedCheck(kind: Kind, text: string, run: () => Promise<StoredIssue[]>): Promise<StoredIssue[]> {
		const hit = this.entries.get(text)?.[kind];
		if (hit) return Promise.resolve(hit);
		const key = `${kind}\u0000${text}`;
		const shared = this.inflight.get(key);
		if (shared) return shared;
		const project = this.projectId;
		const generation = this.generation;
		const check: Promise<StoredIssue[]> = run().then(
			(issues) => {
				if (this.inflight.get(key) === check) this.inflight.delete(key);
				const list = issues.map(stored);
				if (project !== null && this.projectId === project && this.generation === generation) {
					this.entries.set(text, { ...this.entries.get(text), [kind]: list });
					this.scheduleSave();
				}
				return list;
			},
			(err) => {
				if (this.inflight.get(key) === check) this.inflight.delete(key);
				throw err;
			}
		);
		this.inflight.set(key, check);
		return check;
	}

	/** What the user sees of stored spelling findings: the words ignored for now and role names left out. */
	private spellingView(issues: readonly StoredIssue[]): CorrectionIssue[] {
		return issues
			.filter((i) => {
				const w = normalizeWord(i.word);
				return !this.temporarilyIgnored.has(w) && !this.roleWords.has(w);
			})
			.map((i) => withId(i, 'spelling'));
	}

	async checkSpelling(text: string): Promise<CorrectionIssue[]> {
		if (!this.workerReady) return [];
		try {
			return this.spellingView(await this.cachedCheck('s', text, () => this.askWorker([text]).then((all) => all[0] ?? [])));
		} catch (err) {
			console.warn('[spellcheck] analyse échouée:', err);
			return [];
		}
	}

	/**
	 * The stored spelling of many texts: what is cached or in flight is shared, the rest is asked
	 * of the worker in batches. A text whose check fails answers no finding (logged once).
	 */
	private async spellingParts(texts: readonly string[]): Promise<Map<string, StoredIssue[]>> {
		const out = new Map<string, StoredIssue[]>();
		if (!this.workerReady) return out;
		const waits: Promise<void>[] = [];
		let failure: unknown = null;
		const collect = (text: string, check: Promise<StoredIssue[]>) =>
			waits.push(
				check.then(
					(issues) => void out.set(text, issues),
					(err) => {
						failure ??= err;
						out.set(text, []);
					}
				)
			);
		const todo: string[] = [];
		for (const text of new Set(texts)) {
			const hit = this.entries.get(text)?.s;
			if (hit) out.set(text, hit);
			else todo.push(text);
		}
		for (let i = 0; i < todo.length; i += SPELL_BATCH) {
			const batch = todo.slice(i, i + SPELL_BATCH);
			let asked: Promise<StoredIssue[][]> | null = null;
			// Only the texts no other check has in flight go into the batch; the message leaves once.
			const fresh = batch.filter((text) => !this.inflight.has(`s\u0000${text}`));
			const ask = () => (asked ??= this.askWorker(fresh));
			for (const text of batch) {
				const k = fresh.indexOf(text);
				collect(text, this.cachedCheck('s', text, () => ask().then((all) => all[k] ?? [])));
			}
		}
		await Promise.all(waits);
		if (failure) console.warn('[spellcheck] analyse échouée:', failure);
		return out;
	}

	async checkGrammar(text: string): Promise<CorrectionIssue[]> {
		if (!get(this.grammarRuntime).installed || !text.trim()) return [];
		try {
			const disabledRules = get(this.proofingLists).ignoredRules.map((r) => r.ruleId);
			const issues = await this.cachedCheck('g', text, async () => grammarIssuesOf(text, await this.services.invoke<unknown>('grammar_check', { text, disabledRules })));
			return issues.map((i) => withId(i, 'grammar'));
		} catch {
			return [];
		}
	}

	/** Spelling first (handed to `onSpelling`), then grammar when it is on; both sorted by place. */
	async checkText(text: string, onSpelling?: (issues: CorrectionIssue[]) => void): Promise<CorrectionIssue[]> {
		const spelling = await this.checkSpelling(text);
		onSpelling?.(spelling);
		const grammar = this.grammarOn() ? await this.checkGrammar(text) : [];
		return [...spelling, ...grammar].sort(byPlace);
	}

	/**
	 * `checkText` over many texts at once, keyed by text: the spelling in a few worker messages,
	 * the grammar (when on) through the pool as `checkText` asks it.
	 */
	async checkTexts(texts: readonly string[]): Promise<Map<string, CorrectionIssue[]>> {
		const unique = [...new Set(texts)];
		const spelling = await this.spellingParts(unique);
		const grammar = new Map<string, CorrectionIssue[]>();
		if (this.grammarOn()) {
			await runPool(
				unique.filter((t) => t.trim()),
				checkPoolSize(this.services.processors()),
				async (text) => void grammar.set(text, await this.checkGrammar(text))
			);
		}
		const out = new Map<string, CorrectionIssue[]>();
		for (const text of unique) out.set(text, [...this.spellingView(spelling.get(text) ?? []), ...(grammar.get(text) ?? [])].sort(byPlace));
		return out;
	}

	ignoreWordTemporarily(word: string): void {
		const w = normalizeWord(word);
		if (w) this.temporarilyIgnored.add(w);
	}

	/** The words of the project's role names are accepted. */
	setRoleNames(names: readonly string[]): void {
		this.roleWords = roleNameWords(names);
	}

	// ---- the worker

	/** Settles once the worker is ready (true) or cannot be (false: no worker, or its dictionary failed). */
	whenWorkerReady(): Promise<boolean> {
		if (this.workerReady) return Promise.resolve(true);
		if (!this.worker || this.workerFailed) return Promise.resolve(false);
		return new Promise((resolve) => this.readyWaiters.push(resolve));
	}

	private settleWaiters(ready: boolean): void {
		const waiters = this.readyWaiters;
		this.readyWaiters = [];
		for (const w of waiters) w(ready);
	}

	startSpellWorker(): void {
		if (this.workerStarted) return;
		this.workerStarted = true;
		void this.loadProofingLists();
		const create = this.services.createWorker;
		if (!create) return;
		let worker: WorkerLike;
		try {
			worker = create();
		} catch (err) {
			console.warn('[spellcheck] erreur du worker:', errorText(err));
			return;
		}
		this.worker = worker;
		worker.onmessage = (event) => this.onWorkerMessage(event.data as FromWorker);
		worker.onerror = (event) => {
			const message = event?.message || 'spellcheck worker error';
			console.warn('[spellcheck] erreur du worker:', message);
			this.rejectAll(message);
			if (!this.workerReady) {
				this.workerFailed = true;
				this.settleWaiters(false);
			}
		};
		worker.onmessageerror = () => this.rejectAll('spellcheck worker message illisible');
	}

	private onWorkerMessage(message: FromWorker): void {
		if (!message || typeof message !== 'object') return;
		if (message.type === 'ready') {
			this.spellWorkerStatus.set({ ready: true });
			this.settleWaiters(true);
		} else if (message.type === 'error') {
			console.warn('[spellcheck]', message.message);
			this.workerFailed = true;
			this.settleWaiters(false);
		}
		else if (message.type === 'result') {
			const waiting = this.pending.get(message.id);
			if (!waiting) return;
			this.pending.delete(message.id);
			if ('error' in message) waiting.reject(new Error(message.error));
			else waiting.resolve(Array.isArray(message.issues) ? message.issues.map((one) => (Array.isArray(one) ? one : [])) : []);
		}
	}

	private rejectAll(message: string): void {
		const waiting = [...this.pending.values()];
		this.pending.clear();
		for (const w of waiting) w.reject(new Error(message));
	}

	/** One message for a batch of texts; the answer holds one list per text, in order. */
	private askWorker(texts: string[]): Promise<StoredIssue[][]> {
		const worker = this.worker;
		if (!worker || texts.length === 0) return Promise.resolve(texts.map(() => []));
		const id = ++this.requestNumber;
		return new Promise((resolve, reject) => {
			this.pending.set(id, { resolve, reject });
			try {
				worker.postMessage({ type: 'check', id, texts, known: get(this.proofingLists).dictWords });
			} catch (err) {
				this.pending.delete(id);
				reject(err instanceof Error ? err : new Error(errorText(err)));
			}
		});
	}

	// ---- the personal lists

	private async dataPath(name: string): Promise<string> {
		return `${await this.services.appDataDir()}/${name}`;
	}

	/** Compact JSON through a temporary sibling renamed over the file; failures are silent. */
	private async writeJson(name: string, value: unknown): Promise<void> {
		try {
			const path = await this.dataPath(name);
			await this.services.fs.mkdir(path.slice(0, path.lastIndexOf('/')), { recursive: true });
			const tmp = `${path}.tmp`;
			await this.services.fs.writeText(tmp, JSON.stringify(value));
			await this.services.fs.rename(tmp, path);
		} catch (err) {
			console.warn('[spellcheck] écriture impossible:', name, errorText(err));
		}
	}

	private async readText(name: string): Promise<string | null> {
		try {
			return await this.services.fs.readText(await this.dataPath(name));
		} catch {
			return null;
		}
	}

	/** Once per start of the interface; later calls share the first. */
	loadProofingLists(): Promise<void> {
		this.listsLoad ??= (async () => {
			const [dict, rules] = await Promise.all([this.readText(DICTIONARY_FILE), this.readText(IGNORED_RULES_FILE)]);
			const words = [...new Set(readWordList(dict).map(normalizeWord).filter(Boolean))].sort(byCodeUnit);
			const ignoredRules = readIgnoredRules(rules).sort((a, b) => a.ruleId.localeCompare(b.ruleId));
			this.proofingLists.set({ dictWords: words, ignoredRules });
			this.retag();
		})();
		return this.listsLoad;
	}

	private retag(): void {
		const lists = get(this.proofingLists);
		this.spellTag = spellVersion(lists.dictWords);
		this.grammarTag = grammarVersion(lists.ignoredRules.map((r) => r.ruleId));
	}

	private async changeWords(change: (words: string[]) => string[] | null): Promise<void> {
		await this.loadProofingLists();
		const lists = get(this.proofingLists);
		const next = change([...lists.dictWords]);
		if (!next) return;
		this.proofingLists.set({ ...lists, dictWords: next });
		this.invalidate('s');
		await this.writeJson(DICTIONARY_FILE, next);
	}

	private async changeRules(change: (rules: IgnoredRule[]) => IgnoredRule[] | null): Promise<void> {
		await this.loadProofingLists();
		const lists = get(this.proofingLists);
		const next = change([...lists.ignoredRules]);
		if (!next) return;
		this.proofingLists.set({ ...lists, ignoredRules: next });
		this.invalidate('g');
		await this.writeJson(IGNORED_RULES_FILE, next);
	}

	addDictionaryWord(word: string): Promise<void> {
		const w = normalizeWord(word);
		return this.changeWords((words) => (!w || words.includes(w) ? null : [...words, w].sort(byCodeUnit)));
	}

	removeDictionaryWord(word: string): Promise<void> {
		return this.changeWords((words) => (words.includes(word) ? words.filter((x) => x !== word) : null));
	}

	replaceDictionaryWord(oldWord: string, newText: string): Promise<void> {
		const w = normalizeWord(newText);
		return this.changeWords((words) => {
			if (!w) return null;
			const next = words.filter((x) => x !== oldWord);
			if (!next.includes(w)) next.push(w);
			next.sort(byCodeUnit);
			return next.length === words.length && next.every((x, i) => x === words[i]) ? null : next;
		});
	}

	clearDictionary(): Promise<void> {
		return this.changeWords((words) => (words.length ? [] : null));
	}

	ignoreGrammarRule(ruleId: string, label: string): Promise<void> {
		return this.changeRules((rules) =>
			!ruleId || rules.some((r) => r.ruleId === ruleId) ? null : [...rules, { ruleId, label: label || ruleId }].sort((a, b) => a.ruleId.localeCompare(b.ruleId))
		);
	}

	restoreGrammarRule(ruleId: string): Promise<void> {
		return this.changeRules((rules) => (rules.some((r) => r.ruleId === ruleId) ? rules.filter((r) => r.ruleId !== ruleId) : null));
	}

	clearIgnoredGrammarRules(): Promise<void> {
		return this.changeRules((rules) => (rules.length ? [] : null));
	}

	/** Drops one kind of results everywhere and checks the project again. */
	private invalidate(kind: Kind): void {
		this.retag();
		this.generation++;
		for (const [text, entry] of [...this.entries]) {
			const rest: CacheEntry = { ...entry };
			delete rest[kind];
			if (rest.s || rest.g) this.entries.set(text, rest);
			else this.entries.delete(text);
		}
		this.inflight.clear();
		this.correctionsRevision.update((r) => ({ value: r.value + 1 }));
		this.scheduleSave();
		this.rerunBackgroundCheck();
	}

	// ---- the project cache

	private scheduleSave(): void {
		if (this.projectId === null || this.saveTimer) return;
		const projectId = this.projectId;
		this.saveTimer = setTimeout(() => {
			this.saveTimer = null;
			if (this.projectId === projectId) void this.writeCache(projectId, this.entries);
		}, SAVE_DELAY_MS);
	}

	private writeCache(projectId: string, entries: ReadonlyMap<string, CacheEntry>): Promise<void> {
		// The id names a file: one that could leave the folder is never written.
		if (!isSafeIdComponent(projectId)) return Promise.resolve();
		const file: CacheFile = { spellVersion: this.spellTag, grammarVersion: this.grammarTag, entries: Object.fromEntries(entries) };
		return this.writeJson(`${CORRECTIONS_DIR}/${projectId}.json`, file);
	}

	async openProjectCorrections(project: ProofreadProject): Promise<void> {
		await this.closeProjectCorrections();
		const id = project.metadata.id;
		const text = isSafeIdComponent(id) ? await this.readText(`${CORRECTIONS_DIR}/${id}.json`) : null;
		const file = readCacheFile(text);
		const texts = new Set(project.phrases.map((p) => p.text));
		const kept = new Map<string, CacheEntry>();
		for (const [phraseText, entry] of Object.entries(file.entries)) {
			if (!texts.has(phraseText)) continue;
			const part: CacheEntry = {};
			if (file.spellVersion === this.spellTag && entry.s) part.s = entry.s;
			if (file.grammarVersion === this.grammarTag && entry.g) part.g = entry.g;
			if (part.s || part.g) kept.set(phraseText, part);
		}
		this.generation++;
		this.inflight.clear();
		this.entries = kept;
		this.projectId = id;
	}

	async closeProjectCorrections(): Promise<void> {
		if (this.saveTimer) clearTimeout(this.saveTimer);
		this.saveTimer = null;
		const id = this.projectId;
		const entries = this.entries;
		this.projectId = null;
		this.entries = new Map();
		this.inflight.clear();
		this.generation++;
		if (id !== null && entries.size > 0) await this.writeCache(id, entries);
	}

	forgetTexts(texts: readonly string[]): void {
		this.generation++;
		let removed = false;
		for (const t of texts) removed = this.entries.delete(t) || removed;
		this.inflight.clear();
		if (removed) this.scheduleSave();
	}

	// ---- the background pass

	async runBackgroundCheck(project: ProofreadProject): Promise<void> {
		const generation = ++this.backgroundGeneration;
		this.backgroundProjectId = project.metadata.id;
		const latest = () => generation === this.backgroundGeneration;
		const texts = [...new Set(project.phrases.map((p) => p.text).filter((t) => typeof t === 'string' && t.trim()))];
		this.backgroundCheck.set({ running: true, phase: 'spelling', total: 0, done: 0 });
		this.startSpellWorker();
		for (let i = 0; i < WORKER_WAITS && !this.workerReady; i++) {
			await this.services.wait(WORKER_WAIT_MS);
			if (!latest()) return;
		}
		if (this.workerReady) {
			for (let i = 0; i < texts.length; i += SPELL_BATCH) {
				if (!latest()) return;
				await this.spellingParts(texts.slice(i, i + SPELL_BATCH));
			}
		}
		if (!latest()) return;
		if (this.grammarOn()) {
			const todo = texts.filter((t) => !this.entries.get(t)?.g);
			this.backgroundCheck.set({ running: true, phase: 'grammar', total: todo.length, done: 0 });
			await runPool(
				todo,
				checkPoolSize(this.services.processors()),
				async (text) => {
					await this.checkGrammar(text).catch(() => []);
					if (latest()) this.backgroundCheck.update((b) => ({ ...b, done: b.done + 1 }));
				},
				() => !latest()
			);
		}
		if (latest()) this.backgroundCheck.update((b) => ({ ...b, running: false, phase: 'idle' }));
	}

	cancelBackgroundCheck(): void {
		this.backgroundGeneration++;
		this.backgroundProjectId = null;
		this.backgroundCheck.set({ running: false, phase: 'idle', total: 0, done: 0 });
	}

	/** Runs the pass again on the open project when the last pass served it. */
	rerunBackgroundCheck(): void {
		const project = this.services.openProject();
		if (project && this.backgroundProjectId !== null && project.metadata.id === this.backgroundProjectId) void this.runBackgroundCheck(project);
	}

	checkPoolSize(): number {
		return checkPoolSize(this.services.processors());
	}

	// ---- switches and the grammar engine

	private persist(key: string, value: boolean): void {
		try {
			this.services.storage()?.setItem(key, value ? '1' : '0');
		} catch {
			// A storage that refuses the write keeps the switch for this session only.
		}
	}

	setSpellcheckEnabled(value: boolean): void {
		this.spellcheckSettings.update((s) => ({ ...s, enabled: value }));
		this.persist(SPELL_ENABLED_KEY, value);
	}

	setGrammarEnabled(value: boolean): void {
		const changed = get(this.spellcheckSettings).grammarEnabled !== value;
		this.spellcheckSettings.update((s) => ({ ...s, grammarEnabled: value }));
		this.persist(GRAMMAR_ENABLED_KEY, value);
		// Findings already shown were made with the other setting: the tab scans again.
		if (changed) this.correctionsRevision.update((r) => ({ value: r.value + 1 }));
	}

	async refreshGrammarRuntime(): Promise<void> {
		try {
			const status = await this.services.invoke<{ installed?: unknown; neededBytes?: unknown }>('grammar_runtime_status');
			this.grammarRuntime.update((g) => ({
				...g,
				installed: status?.installed === true,
				neededBytes: typeof status?.neededBytes === 'number' && Number.isFinite(status.neededBytes) ? status.neededBytes : 0
			}));
		} catch {
			// The last known state stays.
		}
	}

	private installing(): boolean {
		const phase = get(this.grammarRuntime).phase;
		return phase === 'downloading' || phase === 'verifying' || phase === 'installing';
	}

	/** The user turns grammar on: at once when the engine is installed, else after its installation. */
	async requestGrammar(): Promise<void> {
		if (this.installing()) {
			this.grammarRuntime.update((g) => ({ ...g, wanted: true }));
			return;
		}
		await this.refreshGrammarRuntime();
		if (get(this.grammarRuntime).installed) this.setGrammarEnabled(true);
		else this.grammarRuntime.update((g) => ({ ...g, error: null, phase: 'confirm', wanted: true }));
	}

	async installGrammarRuntime(): Promise<void> {
		if (this.installing()) return;
		this.grammarRuntime.update((g) => ({ ...g, phase: 'downloading', percent: 0, error: null, wanted: true }));
		const follow = (event: string, phase: GrammarRuntimeState['phase']) =>
			this.services
				.listen<{ percent?: unknown }>(event, (e) => {
					const percent = Number(e.payload?.percent);
					this.grammarRuntime.update((g) => (this.installing() ? { ...g, phase, percent: Number.isFinite(percent) ? Math.max(0, Math.min(100, percent)) : g.percent } : g));
				})
				.catch(() => () => {});
		const unlisten = await Promise.all([follow(GRAMMAR_EVENTS.download, 'downloading'), follow(GRAMMAR_EVENTS.verify, 'verifying'), follow(GRAMMAR_EVENTS.install, 'installing')]);
		try {
			await this.services.invoke('grammar_ensure_runtime');
			const wanted = get(this.grammarRuntime).wanted;
			this.grammarRuntime.update((g) => ({ ...g, installed: true, phase: 'idle', wanted: false }));
			// Turned off while it installed: it stays off.
			if (wanted) this.setGrammarEnabled(true);
		} catch (err) {
			this.grammarRuntime.update((g) => ({ ...g, phase: 'error', error: errorText(err), wanted: false }));
		} finally {
			for (const stop of unlisten) stop();
		}
	}

	dismissGrammarInstall(): void {
		this.grammarRuntime.update((g) => ({ ...g, phase: 'idle', error: null, wanted: false }));
	}

	async disableGrammar(): Promise<void> {
		this.setGrammarEnabled(false);
		this.grammarRuntime.update((g) => ({ ...g, wanted: false }));
		try {
			await this.services.invoke('grammar_stop');
		} catch {
			// Nothing runs, or it ended by itself.
		}
	}

	/** The switch of the preferences: on while grammar is on, or while its installation is still wanted. */
	static grammarSwitchOn(settings: SpellcheckSettings, runtime: GrammarRuntimeState): boolean {
		if (settings.grammarEnabled) return true;
		return runtime.phase !== 'idle' && runtime.phase !== 'error' && runtime.wanted;
	}
}

