// A proofreading client on fakes: an in-memory file system, a worker answering in-process with a
// small word list, and a grammar engine whose status, installation and answers the test sets.
import { MemoryFs } from '../testing/memoryFs';
import { ProofreadingClient, type ProofreadingServices, type WorkerLike } from './client';
import { spellingIssues, type Speller } from './spellCore';
import type { ProofreadProject, ToWorker } from './types';

export const DATA = '/data';

/** Accepts the words of a list (any case), suggests from a table. */
export function listSpeller(words: string[], suggestions: Record<string, string[]> = {}): Speller {
	const known = new Set(words.map((w) => w.toLowerCase()));
	return { correct: (w) => known.has(w.toLowerCase()), suggest: (w) => suggestions[w] ?? [] };
}

export class FakeWorker implements WorkerLike {
	onmessage: WorkerLike['onmessage'] = null;
	onerror: WorkerLike['onerror'] = null;
	onmessageerror: WorkerLike['onmessageerror'] = null;
	readonly requests: ToWorker[] = [];

	/** Every text asked about, in the order asked, whatever the batches. */
	get askedTexts(): string[] {
		return this.requests.flatMap((r) => r.texts);
	}

	constructor(
		private readonly speller: Speller,
		ready = true
	) {
		if (ready) queueMicrotask(() => this.onmessage?.({ data: { type: 'ready' } }));
	}

	postMessage(message: ToWorker): void {
		this.requests.push(message);
		queueMicrotask(() =>
			this.onmessage?.({
				data: { type: 'result', id: message.id, issues: message.texts.map((text) => spellingIssues(text, new Set(message.known), this.speller)) }
			})
		);
	}
}

export interface Harness {
	client: ProofreadingClient;
	fs: MemoryFs;
	calls: { cmd: string; args: Record<string, any> }[];
	storage: Map<string, string>;
	listeners: Map<string, Set<(e: { payload: unknown }) => void>>;
	worker(): FakeWorker | null;
	emit(event: string, payload: unknown): void;
	setProject(project: ProofreadProject | null): void;
	status: { installed: boolean; neededBytes: number };
	/** What `grammar_check` answers (a JSON text); throwing fails the check. */
	grammar: (text: string, disabledRules: string[]) => unknown;
	/** What `grammar_ensure_runtime` does. */
	ensure: () => Promise<void>;
}

export function makeHarness(
	options: { speller?: Speller; storage?: Record<string, string>; workerReady?: boolean; createWorker?: () => WorkerLike } = {}
): Harness {
	const fs = new MemoryFs([`${DATA}/settings`]);
	const calls: Harness['calls'] = [];
	const storage = new Map(Object.entries(options.storage ?? {}));
	const listeners: Harness['listeners'] = new Map();
	let worker: FakeWorker | null = null;
	let project: ProofreadProject | null = null;
	const h: Harness = {
		client: null as unknown as ProofreadingClient,
		fs,
		calls,
		storage,
		listeners,
		worker: () => worker,
		emit: (event, payload) => listeners.get(event)?.forEach((fn) => fn({ payload })),
		setProject: (p) => (project = p),
		status: { installed: false, neededBytes: 180_000_000 },
		grammar: () => JSON.stringify({ matches: [] }),
		ensure: async () => {}
	};
	const services: ProofreadingServices = {
		async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
			calls.push({ cmd, args });
			switch (cmd) {
				case 'grammar_runtime_status':
					return { ...h.status, running: false, neededVariant: 'linux-x64' } as T;
				case 'grammar_check':
					return h.grammar(String(args.text), args.disabledRules as string[]) as T;
				case 'grammar_ensure_runtime':
					return (await h.ensure()) as T;
				default:
					return null as T;
			}
		},
		async listen(event, handler) {
			const set = listeners.get(event) ?? new Set();
			listeners.set(event, set);
			const fn = handler as (e: { payload: unknown }) => void;
			set.add(fn);
			return () => {
				set.delete(fn);
				if (set.size === 0) listeners.delete(event);
			};
		},
		fs,
		appDataDir: async () => DATA,
		storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) }),
		createWorker: options.createWorker ?? (() => (worker = new FakeWorker(options.speller ?? listSpeller([]), options.workerReady ?? true))),
		openProject: () => project,
		processors: () => 8,
		wait: async () => {}
	};
	h.client = new ProofreadingClient(services);
	return h;
}

/** Lets queued microtasks and zero-delay work run. */
export async function settle(rounds = 30): Promise<void> {
	for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export const project = (id: string, texts: string[]): ProofreadProject => ({
	metadata: { id },
	phrases: texts.map((text, i) => ({ id: `p${i + 1}`, text }))
});
