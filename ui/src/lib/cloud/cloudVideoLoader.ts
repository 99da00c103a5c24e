// The video of a cloud project in the editor: the local original or the online stream, as the
// cloud media resolution answers for the user's choice; the "preparing" and "unavailable"
// banners with the 5-s poll; the media change signals; and the reloads of a lost stream.
import { writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import type { CloudMediaForPlayback } from '../playback/cloudMedia';
import type { VideoShowOutcome } from '../playback/projectVideo';
import type { CloudMediaStatus } from './cloudMedia';

export type CloudMediaBanner = 'preparing' | 'unavailable' | null;

export const POLL_MS = 5000;
const RELOAD_WINDOW_MS = 60_000;
const RELOADS_PER_WINDOW = 3;

export interface CloudVideoDeps {
	resolve(doc: ProjectDocument, preference: 'original' | 'online'): Promise<CloudMediaForPlayback>;
	preference(projectId: string): 'original' | 'online';
	fetchStatus(projectId: string): Promise<CloudMediaStatus>;
	streamAddress(projectId: string, streamBaseUrl: string | null, shareMediaKey: string | null): string;
	playStream(doc: ProjectDocument, address: string): void;
	/** The shared video shows nothing (and is not a cloud stream). */
	clearVideo(): void;
	showLocal(projectId: string, path: string): Promise<VideoShowOutcome>;
	isStreaming(): boolean;
	isOwner(projectId: string): boolean;
	forgetLocalOriginal(projectId: string): void;
	/** Re-reads the project's media fields from the cloud copy into the open document. */
	refreshMediaFields(projectId: string): Promise<void>;
	currentDocument(): ProjectDocument | null;
	now(): number;
	log: Pick<Console, 'warn' | 'error'>;
}

export class CloudVideoLoader {
	private readonly bannerStore = writable<CloudMediaBanner>(null);
	readonly banner: Readable<CloudMediaBanner> = { subscribe: this.bannerStore.subscribe };
	private token = 0;
	private last: { id: string; path: string } | null = null;
	private poll: ReturnType<typeof setInterval> | null = null;
	private reloads: number[] = [];
	private bannerNow: CloudMediaBanner = null;

	constructor(private readonly deps: CloudVideoDeps) {}

	/** The open project (a cloud project) or its video path changed; null: none open. */
	shown(doc: ProjectDocument | null): void {
		const id = doc?.metadata.id ?? null;
		const path = doc?.video?.source?.path || '';
		if (!doc || !id) {
			this.cancel();
			this.last = null;
			return;
		}
		if (!path) {
			this.cancel();
			this.last = null;
			this.deps.clearVideo();
			return;
		}
		if (this.last?.id === id && this.last.path === path) return;
		this.last = { id, path };
		void this.load(doc);
	}

	/** "Réessayer", a preference change, a signal or a reload request. */
	retry(): void {
		const doc = this.deps.currentDocument();
		if (!doc?.video?.source?.path) return;
		this.last = { id: doc.metadata.id, path: doc.video.source.path };
		void this.load(doc);
	}

	/** A new media change signal of the open project. */
	async signal(projectId: string): Promise<void> {
		const before = this.deps.currentDocument();
		if (!before || before.metadata.id !== projectId) return;
		const path = before.video?.source?.path || '';
		const owner = this.deps.isOwner(projectId);
		if (!owner) {
			this.deps.forgetLocalOriginal(projectId);
			try {
				await this.deps.refreshMediaFields(projectId);
			} catch (err) {
				this.deps.log.warn('[edit] rafraîchissement des champs média cloud impossible:', err);
			}
		}
		const after = this.deps.currentDocument();
		if (!after || after.metadata.id !== projectId || (after.video?.source?.path || '') !== path) return;
		if (!owner || this.deps.isStreaming() || this.bannerNow !== null) this.retry();
	}

	/** The shared video lost its online stream: at most three reloads in any minute. */
	streamLost(): void {
		const now = this.deps.now();
		this.reloads = this.reloads.filter((t) => now - t < RELOAD_WINDOW_MS);
		if (this.reloads.length >= RELOADS_PER_WINDOW) {
			this.deps.log.warn('[edit] rechargement du flux cloud ignoré (trop de tentatives)');
			return;
		}
		this.reloads.push(now);
		this.retry();
	}

	private setBanner(b: CloudMediaBanner): void {
		this.bannerNow = b;
		this.bannerStore.set(b);
		if (b !== 'preparing') this.stopPoll();
	}

	private cancel(): void {
		this.token++;
		this.setBanner(null);
	}

	private stopPoll(): void {
		if (this.poll) clearInterval(this.poll);
		this.poll = null;
	}

	private async load(doc: ProjectDocument): Promise<void> {
		const token = ++this.token;
		const current = () => token === this.token;
		this.setBanner(null);
		const id = doc.metadata.id;
		try {
			const r = await this.deps.resolve(doc, this.deps.preference(id));
			if (!current()) return;
			if (r.mode === 'stream') return this.deps.playStream(doc, this.deps.streamAddress(id, r.streamBaseUrl, r.shareMediaKey));
			if (r.mode === 'preparing' || r.mode === 'unavailable' || !r.localPath) {
				this.deps.clearVideo();
				this.setBanner(r.mode === 'preparing' ? 'preparing' : 'unavailable');
				if (r.mode === 'preparing') this.startPoll(doc, token);
				return;
			}
			const outcome = await this.deps.showLocal(id, r.localPath);
			if (current() && outcome === 'missing') this.setBanner('unavailable');
		} catch (err) {
			if (!current()) return;
			this.deps.log.error('[edit] video load failed:', err);
		}
	}

	private startPoll(doc: ProjectDocument, token: number): void {
		this.stopPoll();
		const id = doc.metadata.id;
		this.poll = setInterval(async () => {
			if (token !== this.token || this.bannerNow !== 'preparing') return this.stopPoll();
			try {
				const s = await this.deps.fetchStatus(id);
				if (token !== this.token || this.bannerNow !== 'preparing') return;
				if (s.status === 'ready') {
					this.setBanner(null);
					this.deps.playStream(doc, this.deps.streamAddress(id, s.streamBaseUrl, s.shareMediaKey));
				} else if (s.status !== 'preparing') this.setBanner('unavailable');
			} catch (err) {
				this.deps.log.warn('[edit] cloud media status poll failed:', err);
			}
		}, POLL_MS);
	}
}
