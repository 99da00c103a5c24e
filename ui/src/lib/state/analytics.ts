// The analytics queue: consent-gated usage events appended to `analytics-queue.ndjson` so they
// survive restarts, bounded in count and size with priority events kept first, sent as gzip
// batches to the analytics endpoint with status handling and a growing back-off, drained once
// more when the window closes. Only the main window records; nothing here reaches the user.
import { writable, get } from 'svelte/store';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir, appVersion, osType, osVersion } from '../desktop/paths';
import { httpFetch } from '../desktop/http';
import { accountServiceBase } from './accountService';
import { getOrCreateDeviceId } from './tokenVault';
import { setEventSink } from './analyticsSink';
import { cut, routeOf } from './analyticsRedact';
import { errorText } from '../text';

const QUEUE_FILE = 'analytics-queue.ndjson';
const PANIC_FILE = 'pending-panic.json';
const FLUSH_INTERVAL_MS = 60_000;
const FLUSH_AT = 50;
export const BATCH_SIZE = 100;
const MAX_EVENT_BYTES = 8_192;
export const MAX_QUEUE = 10_000;
const MAX_FILE_BYTES = 10_485_760;
const BACKOFF_MS = [60_000, 120_000, 300_000, 900_000, 1_800_000, 3_600_000];
const DRAIN_BUDGET_MS = 3_000;
const ERROR_WINDOW_MS = 10_000;
const ERROR_REPEATS = 5;
const CGU_VERSION = '1.0';

const ALLOWED_EVENTS: ReadonlySet<string> = new Set([
	'session.started', 'session.ended', 'session.focus', 'session.blur', 'session.idle',
	'project.created', 'project.opened', 'project.imported_detx', 'project.saved', 'project.closed', 'project.snapshot', 'project.duplicated',
	'editor.cue_created', 'editor.cue_deleted', 'editor.cue_resized', 'editor.cue_split', 'editor.phrase_sliced', 'editor.phrases_merged',
	'editor.tool_changed', 'editor.zoom_changed', 'editor.panel_resized', 'editor.undo', 'editor.redo', 'editor.shot_detection_used',
	'editor.go_to_timecode_used', 'editor.replace_used',
	'export.started', 'export.completed', 'export.failed', 'export.cancelled',
	'shortcut.triggered', 'shortcut.customized', 'shortcut.reset',
	'perf.project_load', 'perf.waveform_render', 'perf.timeline_fps_sample', 'perf.export_duration', 'perf.queue_dropped',
	'error.client_error', 'error.unhandled_rejection', 'error.native_panic', 'error.command_failed',
	'ui.notification_shown', 'ui.preferences_reset', 'ui.preferences_exported', 'ui.preferences_imported', 'ui.onboarding_completed',
	'data_migration.failed'
]);

const isPriority = (name: string) => name.startsWith('error.') || name === 'session.started' || name === 'session.ended';

export interface AnalyticsEvent {
	eventId: string;
	eventName: string;
	timestamp: string;
	sessionId: string;
	sessionSeq: number;
	appVersion: string;
	updateChannel: string;
	platform: string;
	osVersion: string;
	deviceId: string;
	locale: string;
	props: Record<string, unknown>;
}

export interface AnalyticsState {
	initialized: boolean;
	consentGranted: boolean;
	currentCguVersion: string;
	serverCguVersion: string | null;
	paused: boolean;
}
export const analyticsState = writable<AnalyticsState>({
	initialized: false,
	consentGranted: false,
	currentCguVersion: CGU_VERSION,
	serverCguVersion: null,
	paused: false
});

export interface AnalyticsDeps {
	fs: FileSystem;
	appDataDir(): Promise<string>;
	fetch(url: string, init: { method: string; headers: Record<string, string>; body: Uint8Array }): Promise<Response>;
	gzip(text: string): Promise<Uint8Array>;
	now(): number;
	randomUUID(): string;
	deviceId(): Promise<string>;
	platform(): Promise<string>;
	osVersion(): Promise<string>;
	appVersion(): Promise<string>;
	locale(): string;
	/** A bearer token for the batches; none in this configuration. */
	tokenSource: (() => Promise<string | null>) | null;
	setInterval(fn: () => void, ms: number): unknown;
	clearInterval(handle: unknown): void;
	debug: boolean;
}

async function gzipText(text: string): Promise<Uint8Array> {
	const stream = new Blob([new TextEncoder().encode(text)]).stream().pipeThrough(new CompressionStream('gzip'));
	return new Uint8Array(await new Response(stream).arrayBuffer());
}

function defaultDeps(): AnalyticsDeps {
	return {
		fs: desktopFs,
		appDataDir,
		fetch: (url, init) => httpFetch(url, init),
		gzip: gzipText,
		now: () => Date.now(),
		randomUUID: () => crypto.randomUUID(),
		deviceId: getOrCreateDeviceId,
		platform: osType,
		osVersion,
		appVersion,
		locale: () => (typeof navigator !== 'undefined' && navigator.language) || 'en',
		tokenSource: null,
		setInterval: (fn, ms) => setInterval(fn, ms),
		clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
		debug: false
	};
}
let deps = defaultDeps();

interface Context {
	deviceId: string;
	platform: string;
	osVersion: string;
	appVersion: string;
	locale: string;
}
interface Drop {
	reason: 'queue_full' | 'file_truncated';
	count: number;
	oldestDropped?: string;
}

let context: Context | null = null;
let session = { sessionId: '', sessionStartedAt: '', sessionSeq: 0 };
let queue: AnalyticsEvent[] = [];
let drops: Drop[] = [];
let started: Promise<void> | null = null;
let flushing: Promise<void> | null = null;
let timer: unknown = null;
let blocked = false;
let retryAt = 0;
let failures = 0;
let lastError = { key: '', at: 0, count: 0 };
let inErrorPath = false;
let diskChain: Promise<void> = Promise.resolve();
/** Bumped by a reset; a flush of an earlier generation stops at its next step. */
let generation = 0;

export const endpoint = () => `${accountServiceBase()}/api/analytics/events`;
const queuePath = async () => `${await deps.appDataDir()}/${QUEUE_FILE}`;
const bytes = (text: string) => new TextEncoder().encode(text).length;
const lineOf = (e: AnalyticsEvent) => JSON.stringify(e);

// --- queue file ------------------------------------------------------------------------------

function onDisk(task: () => Promise<void>): Promise<void> {
	diskChain = diskChain.then(task, task);
	return diskChain;
}

function rewriteDisk(): Promise<void> {
	return onDisk(async () => {
		try {
			await deps.fs.writeText(await queuePath(), queue.map((e) => lineOf(e) + '\n').join(''));
		} catch (err) {
			console.error('[AnalyticsQueue] rewriteDisk failed:', err);
		}
	});
}

function appendToDisk(line: string): Promise<void> {
	return onDisk(async () => {
		let size = 0;
		try {
			const path = await queuePath();
			let text = '';
			try {
				text = await deps.fs.readText(path);
			} catch {
				// A missing or unreadable file counts as empty.
			}
			if (text !== '' && !text.endsWith('\n')) text += '\n';
			text += line + '\n';
			await deps.fs.writeText(path, text);
			size = bytes(text);
		} catch (err) {
			console.error('[AnalyticsQueue] appendToDisk failed:', err);
			return;
		}
		if (size > MAX_FILE_BYTES) {
			const n = Math.floor(queue.length / 2);
			if (n === 0) return;
			const removed = queue.splice(0, n);
			drops.push({ reason: 'file_truncated', count: n, oldestDropped: removed[0]?.timestamp });
			try {
				await deps.fs.writeText(await queuePath(), queue.map((e) => lineOf(e) + '\n').join(''));
			} catch {
				// ignored: the memory queue stays authoritative
			}
		}
	});
}

async function loadQueue(): Promise<void> {
	try {
		const path = await queuePath();
		if (!(await deps.fs.exists(path))) return;
		for (const raw of (await deps.fs.readText(path)).split('\n')) {
			const line = raw.trim();
			if (!line) continue;
			try {
				const e = JSON.parse(line);
				if (e && typeof e.eventId === 'string') queue.push(e);
			} catch {
				// a damaged line is skipped
			}
		}
	} catch (err) {
		console.error('[AnalyticsQueue] load() failed:', err);
	}
}

function enqueue(record: AnalyticsEvent): void {
	let line: string;
	try {
		line = lineOf(record);
	} catch {
		return;
	}
	if (bytes(line) > MAX_EVENT_BYTES) {
		console.warn('[AnalyticsQueue] event exceeds size limit, dropped', record.eventName);
		return;
	}
	if (queue.length >= MAX_QUEUE) {
		const i = queue.findIndex((e) => !isPriority(e.eventName));
		if (i >= 0) {
			const [old] = queue.splice(i, 1);
			drops.push({ reason: 'queue_full', count: 1, oldestDropped: old.timestamp });
		} else if (!isPriority(record.eventName)) {
			drops.push({ reason: 'queue_full', count: 1 });
			return;
		}
	}
	queue.push(record);
	void appendToDisk(line);
}

// --- recording ----------------------------------------------------------------------------------

export function track(name: string, props: Record<string, unknown> = {}): void {
	try {
		const s = get(analyticsState);
		if (!s.initialized || !s.consentGranted || s.paused || !context) return;
		if (!ALLOWED_EVENTS.has(name)) {
			if (deps.debug) console.warn('[analytics] unknown event name, dropping', name);
			return;
		}
		const now = deps.now();
		if (name.startsWith('error.')) {
			const stack = typeof props.stack === 'string' ? props.stack.slice(0, 200) : '';
			const key = `${name}|${stack}`;
			if (key === lastError.key && now - lastError.at < ERROR_WINDOW_MS) {
				lastError.count++;
				if (lastError.count > ERROR_REPEATS) return;
			} else {
				lastError = { key, at: now, count: 1 };
			}
		}
		const record: AnalyticsEvent = {
			eventId: deps.randomUUID(),
			eventName: name,
			timestamp: new Date(now).toISOString(),
			sessionId: session.sessionId,
			sessionSeq: session.sessionSeq++,
			appVersion: context.appVersion,
			updateChannel: 'stable',
			platform: context.platform,
			osVersion: context.osVersion,
			deviceId: context.deviceId,
			locale: context.locale,
			props
		};
		enqueue(record);
		if (queue.length >= FLUSH_AT || isPriority(name)) void flush();
	} catch {
		// Recording never fails its caller.
	}
}

setEventSink(track);

// --- sending -----------------------------------------------------------------------------------

type Outcome =
	| { kind: 'success'; done: Set<string> }
	| { kind: 'drop' }
	| { kind: 'auth_error' }
	| { kind: 'consent_missing' }
	| { kind: 'too_large' }
	| { kind: 'retry'; delayMs: number };

function backoff(): number {
	const delay = BACKOFF_MS[Math.min(failures, BACKOFF_MS.length - 1)];
	failures++;
	return delay;
}

export function retryAfterMs(header: string | null, now: number): number | null {
	if (header === null) return null;
	const text = header.trim();
	if (/^\d+$/.test(text)) return Number(text) * 1000;
	const at = Date.parse(text);
	return Number.isNaN(at) ? null : Math.max(0, at - now);
}

async function sendBatch(batch: AnalyticsEvent[]): Promise<Outcome> {
	if (batch.length === 0) return { kind: 'success', done: new Set() };
	let res: Response;
	try {
		const headers: Record<string, string> = {
			'Content-Type': 'application/json',
			'Content-Encoding': 'gzip',
			'X-Client-Version': context?.appVersion || 'unknown',
			'X-Batch-Id': deps.randomUUID()
		};
		const token = deps.tokenSource ? await deps.tokenSource() : null;
		if (token) headers.Authorization = `Bearer ${token}`;
		const body = await deps.gzip(JSON.stringify({ events: batch, clientSentAt: new Date(deps.now()).toISOString() }));
		res = await deps.fetch(endpoint(), { method: 'POST', headers, body });
	} catch {
		return { kind: 'retry', delayMs: backoff() };
	}
	switch (res.status) {
		case 200: {
			failures = 0;
			// Accepted and rejected events both leave the queue: the batch is done.
			return { kind: 'success', done: new Set(batch.map((e) => e.eventId)) };
		}
		case 400:
			return { kind: 'drop' };
		case 401:
			return { kind: 'auth_error' };
		case 403: {
			const body = (await res.json().catch(() => null)) as { reason?: unknown } | null;
			return body?.reason === 'consent_missing' ? { kind: 'consent_missing' } : { kind: 'auth_error' };
		}
		case 413:
			return { kind: 'too_large' };
		case 429: {
			const after = retryAfterMs(res.headers.get('Retry-After'), deps.now());
			const step = backoff();
			return { kind: 'retry', delayMs: after ?? step };
		}
		default:
			return { kind: 'retry', delayMs: backoff() };
	}
}

function removeDone(done: Set<string>): void {
	if (done.size === 0) return;
	queue = queue.filter((e) => !done.has(e.eventId));
	void rewriteDisk();
}

export function flush(): Promise<void> {
	if (flushing) return flushing;
	// Started after `flushing` is set, so that events recorded by the flush join this one.
	const gen = generation;
	flushing = Promise.resolve().then(async () => {
		const s = get(analyticsState);
		if (!s.initialized || !s.consentGranted || blocked || deps.now() < retryAt) return;
		const notes = drops;
		drops = [];
		for (const d of notes) track('perf.queue_dropped', { ...d });
		while (queue.length > 0) {
			const batch = queue.slice(0, BATCH_SIZE);
			const outcome = await sendBatch(batch);
			if (gen !== generation) return;
			if (outcome.kind === 'success') {
				removeDone(outcome.done);
				continue;
			}
			if (outcome.kind === 'drop') {
				removeDone(new Set(batch.map((e) => e.eventId)));
				return;
			}
			if (outcome.kind === 'auth_error' || outcome.kind === 'consent_missing') {
				blocked = true;
				return;
			}
			if (outcome.kind === 'too_large') {
				const half = batch.slice(0, Math.max(1, Math.floor(batch.length / 2)));
				const again = await sendBatch(half);
				if (gen !== generation) return;
				if (again.kind === 'success') {
					removeDone(again.done);
					continue;
				}
				return;
			}
			retryAt = deps.now() + outcome.delayMs;
			return;
		}
	}).finally(() => {
		flushing = null;
	});
	return flushing;
}

// --- life of the module --------------------------------------------------------------------------

export function initAnalytics(options: { consentGranted: boolean; serverCguVersion: string | null }): Promise<void> {
	if (started) return started;
	started = (async () => {
		const [deviceId, platform, os, version] = await Promise.all([
			deps.deviceId(),
			deps.platform().catch(() => 'unknown'),
			deps.osVersion().catch(() => 'unknown'),
			deps.appVersion().catch(() => 'unknown')
		]);
		context = { deviceId, platform, osVersion: os, appVersion: version, locale: deps.locale() };
		session = { sessionId: deps.randomUUID(), sessionStartedAt: new Date(deps.now()).toISOString(), sessionSeq: 0 };
		await loadQueue();
		const kept = queue.filter((e) => e.updateChannel === 'stable');
		if (kept.length !== queue.length) {
			queue = kept;
			await rewriteDisk();
		}
		analyticsState.set({
			initialized: true,
			consentGranted: options.consentGranted,
			currentCguVersion: CGU_VERSION,
			serverCguVersion: options.serverCguVersion,
			paused: false
		});
		timer = deps.setInterval(() => void flush(), FLUSH_INTERVAL_MS);
		if (queue.length > 0) void flush();
	})();
	return started;
}

export function setAnalyticsConsent(options: { granted: boolean; serverCguVersion?: string | null }): void {
	analyticsState.update((s) => ({
		...s,
		consentGranted: options.granted,
		...(options.serverCguVersion !== undefined ? { serverCguVersion: options.serverCguVersion } : {})
	}));
	if (options.granted) {
		blocked = false;
		retryAt = 0;
		void flush();
	}
}

export function setAnalyticsPaused(paused: boolean): void {
	analyticsState.update((s) => ({ ...s, paused }));
}

function runInErrorPath(fn: () => void): void {
	if (inErrorPath) return;
	inErrorPath = true;
	try {
		fn();
	} finally {
		inErrorPath = false;
	}
}

export async function drainAnalytics(): Promise<void> {
	if (!context) return;
	track('session.ended', { sessionId: session.sessionId, sessionStartedAt: session.sessionStartedAt, emittedCount: session.sessionSeq });
	const start = deps.now();
	while (queue.length > 0 && deps.now() - start < DRAIN_BUDGET_MS && !blocked && deps.now() >= retryAt) {
		const before = queue.length;
		await flush();
		if (queue.length >= before) break;
	}
	if (timer !== null) deps.clearInterval(timer);
	timer = null;
}

export async function drainPendingPanic(): Promise<void> {
	try {
		const path = `${await deps.appDataDir()}/${PANIC_FILE}`;
		if (!(await deps.fs.exists(path))) return;
		let report: Record<string, unknown>;
		try {
			report = JSON.parse(await deps.fs.readText(path));
		} catch {
			return;
		}
		const text = (v: unknown) => (typeof v === 'string' ? v : null);
		track('error.native_panic', {
			message: text(report.message) ?? 'unknown panic',
			location: text(report.location),
			thread: text(report.thread),
			panicAt: text(report.timestamp),
			detectedAt: new Date(deps.now()).toISOString()
		});
		await deps.fs.remove(path).catch(() => {});
	} catch (err) {
		console.error('[analytics] drainPendingPanic failed:', err);
	}
}

/** A window error event, cleaned of secrets, user folders and file names. */
export function recordClientError(e: { message?: string; filename?: string; lineno?: number; colno?: number; error?: unknown }, address: string): void {
	runInErrorPath(() => {
		const stack = e.error instanceof Error ? e.error.stack : undefined;
		const props: Record<string, unknown> = {
			message: cut(e.message ?? '', 1000),
			lineno: e.lineno ?? null,
			colno: e.colno ?? null,
			stack: cut(stack, 4000),
			route: routeOf(address)
		};
		if (e.filename) props.source = cut(e.filename, 1000);
		track('error.client_error', props);
	});
}

export function recordUnhandledRejection(reason: unknown, address: string): void {
	runInErrorPath(() => {
		const text = errorText(reason);
		track('error.unhandled_rejection', {
			reason: cut(text, 1000),
			stack: cut(reason instanceof Error ? reason.stack : undefined, 4000),
			route: routeOf(address)
		});
	});
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<AnalyticsDeps>): void {
		deps = { ...deps, ...next };
	},
	/** The queue itself, not a copy: a test may fill it. */
	queue(): AnalyticsEvent[] {
		return queue;
	},
	/** When the next send may go, whether sending is blocked, and the failures in a row. */
	timing(): { retryAt: number; blocked: boolean; failures: number } {
		return { retryAt, blocked, failures };
	},
	/** Waits for the queue file's writes and the send in flight. */
	async settle(): Promise<void> {
		await diskChain;
		await flushing;
	},
	/** Back to a window that has not started analytics, with the real services. */
	reset(): void {
		generation++;
		if (timer !== null) deps.clearInterval(timer);
		context = null;
		session = { sessionId: '', sessionStartedAt: '', sessionSeq: 0 };
		queue = [];
		drops = [];
		started = null;
		flushing = null;
		timer = null;
		blocked = false;
		retryAt = 0;
		failures = 0;
		lastError = { key: '', at: 0, count: 0 };
		inErrorPath = false;
		diskChain = Promise.resolve();
		deps = defaultDeps();
		analyticsState.set({ initialized: false, consentGranted: false, currentCguVersion: CGU_VERSION, serverCguVersion: null, paused: false });
	}
};
