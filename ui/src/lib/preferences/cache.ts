// The video cache section: its formats, and the controller of the list, the size limit and
// the deletions (each behind a confirmation that can be turned off).
import { get, writable, type Readable } from 'svelte/store';
import { invoke } from '../ipc';
import { showNotice } from '../shell/notices';
import { dismissDialog, isDialogDismissed } from '../state/preferences';
import { DismissibleDialog } from './sections';

export const GB = 1_073_741_824;
const MB = 1_048_576;
const KB = 1_024;

export interface CacheEntry {
	sourceKey: string;
	sourcePath: string;
	proxyPath: string;
	sizeBytes: number;
	lastUsed: number;
	projectIds: string[];
}

export function formatCacheSize(bytes: number): string {
	if (!bytes) return '0 B';
	if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
	if (bytes >= MB) return `${Math.round(bytes / MB)} MB`;
	return `${Math.round(bytes / KB)} KB`;
}

export function formatCacheDate(lastUsed: number, locale?: string): string {
	if (!lastUsed) return '-';
	return new Date(lastUsed * 1000).toLocaleString(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

export function usagePercent(totalBytes: number, limitGb: number): number {
	if (limitGb <= 0) return 0;
	return Math.min(100, (totalBytes / (limitGb * GB)) * 100);
}

export function proxyFileName(sourcePath: string): string {
	const last = sourcePath.split(/[\\/]/).pop() ?? '';
	return last || sourcePath;
}

export const cacheTotal = (entries: readonly CacheEntry[]) => entries.reduce((n, e) => n + (Number(e.sizeBytes) || 0), 0);

export function cacheSubtitle(entries: readonly CacheEntry[], loading: boolean): string {
	if (loading) return 'CHARGEMENT…';
	if (entries.length === 0) return 'AUCUN PROXY EN CACHE';
	return `${entries.length} PROXY${entries.length > 1 ? 'S' : ''} · ${formatCacheSize(cacheTotal(entries))} UTILISÉS`;
}

/** The whole gigabytes a typed limit asks for, or null when the current limit comes back. */
export function parseLimitText(text: string): number | null {
	const trimmed = text.trim().replace(',', '.');
	if (trimmed === '') return null;
	const n = Number(trimmed);
	if (!Number.isFinite(n) || n < 1) return null;
	return Math.floor(n);
}

export interface CacheConfirmation {
	kind: 'delete-one' | 'purge-all';
	entry: CacheEntry | null;
}

export interface CacheState {
	entries: CacheEntry[];
	limitGb: number;
	limitText: string;
	loading: boolean;
	confirmation: CacheConfirmation | null;
}

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : JSON.stringify(err));

export class CacheController {
	private readonly state = writable<CacheState>({ entries: [], limitGb: 20, limitText: '20', loading: true, confirmation: null });
	readonly view: Readable<CacheState> = { subscribe: this.state.subscribe };

	constructor(private readonly call: Invoke = invoke) {}

	private patch(p: Partial<CacheState>): void {
		this.state.update((s) => ({ ...s, ...p }));
	}

	async load(): Promise<void> {
		this.patch({ loading: true });
		try {
			this.patch({ entries: await this.call<CacheEntry[]>('proxy_list_cache') });
			const bytes = await this.call<number>('proxy_get_cache_size_limit');
			const gb = Math.max(1, Math.round(bytes / GB));
			this.patch({ limitGb: gb, limitText: String(gb) });
		} catch (err) {
			console.warn('[preferences] cache load failed:', err);
		} finally {
			this.patch({ loading: false });
		}
	}

	setLimitText(text: string): void {
		this.patch({ limitText: text });
	}

	/** Commits the limit field (on every loss of focus); a refused change puts the previous limit back. */
	async commitLimit(): Promise<void> {
		const { limitText, limitGb: previous } = get(this.state);
		const gb = parseLimitText(limitText);
		if (gb === null) {
			this.patch({ limitText: String(previous) });
			return;
		}
		this.patch({ limitGb: gb, limitText: String(gb) });
		try {
			await this.call('proxy_set_cache_size_limit', { bytes: gb * GB });
		} catch (err) {
			this.patch({ limitGb: previous, limitText: String(previous) });
			showNotice(`Limite du cache non modifiée : ${messageOf(err)}`, 'error');
		}
	}

	requestDelete(entry: CacheEntry): Promise<void> {
		if (isDialogDismissed(DismissibleDialog.CACHE_DELETE_ONE)) return this.run({ kind: 'delete-one', entry });
		this.patch({ confirmation: { kind: 'delete-one', entry } });
		return Promise.resolve();
	}

	requestPurge(): Promise<void> {
		if (isDialogDismissed(DismissibleDialog.CACHE_PURGE_ALL)) return this.run({ kind: 'purge-all', entry: null });
		this.patch({ confirmation: { kind: 'purge-all', entry: null } });
		return Promise.resolve();
	}

	cancel(): void {
		this.patch({ confirmation: null });
	}

	/** Confirms the open confirmation; a failed deletion leaves it open. */
	async confirm(dontAskAgain: boolean): Promise<void> {
		const c = get(this.state).confirmation;
		if (!c) return;
		if (dontAskAgain) void dismissDialog(c.kind === 'delete-one' ? DismissibleDialog.CACHE_DELETE_ONE : DismissibleDialog.CACHE_PURGE_ALL);
		await this.run(c);
	}

	private async run(c: CacheConfirmation): Promise<void> {
		try {
			if (c.kind === 'delete-one' && c.entry) await this.call('proxy_invalidate', { sourceKey: c.entry.sourceKey });
			else await this.call('proxy_purge_all');
		} catch (err) {
			console.warn('[preferences] cache deletion failed:', err);
			return;
		}
		this.patch({ confirmation: null });
		await this.load();
	}
}
