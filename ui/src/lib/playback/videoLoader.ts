// Asks the back end how a project's video can be played (as is, after a quick remux, or through
// an HLS proxy made in the background) and turns the answer into the shared element's address.
// The project's video owner (projectVideo.ts) drives it; the proxy dialog and the element's
// fallbacks start its jobs directly.
import { get } from 'svelte/store';
import { invoke, listen } from '../ipc';
import type { AudioStem, ProjectDocument, VideoInfo } from '../document/types';
import { showNotice } from '../shell/notices';
import { activeAudioEngine, appPreferences } from '../state/preferences';
import { currentProject } from '../state/project';
import { updateVideoSettings } from '../state/projectSettingsOps';
import { createJobEventFilter, type JobEventFilter } from './jobEvents';
import { getMediaServerUrl, mediaServerFileUrl } from './mediaUrls';
import { mixPlaysDefaultTrack, effectiveFirstSource } from './projectPlan';
import { presetFor, proxyJobs } from './proxyJobs';
import { playedSource, sharedVideoIsCloudStream, sharedVideoIsProxy, sharedVideoSourcePath, sharedVideoSrc } from './sharedVideoStores';
import { errorText } from '../text';

/** A load (or a job it started) that a newer load or another open project made pointless. */
export class VideoLoadSuperseded extends Error {
	constructor() {
		super('cancelled: video load superseded');
		this.name = 'VideoLoadSuperseded';
	}
}

export interface PlaybackResolution {
	kind: string;
	path: string | null;
	proxyState: string | null;
	sourceKey: string;
	videoInfo: (VideoInfo & { needsRemux?: boolean }) | null;
	directPlayable: boolean;
	defaultAudioPlayable: boolean;
}

/** The question `proxy_resolve_video_for_playback` answers; equal questions get equal answers. */
export interface PlaybackRequest {
	sourcePath: string;
	hint: ProxyHint | null;
	stems: Array<{ stemId: string; path: string }>;
	videoOnly: boolean;
}

/** An answer of the back end together with the question it answers. */
export interface ResolvedPlayback {
	request: PlaybackRequest;
	answer: PlaybackResolution;
}

export function samePlaybackRequest(a: PlaybackRequest, b: PlaybackRequest): boolean {
	return JSON.stringify(a) === JSON.stringify(b);
}

/** What a load left running to make the file playable. */
export type LoadPreparation =
	| { kind: 'none' }
	| { kind: 'proxy' }
	/** `played` settles true once the remux plays, false when it failed or was dropped. */
	| { kind: 'remux'; played: Promise<boolean> };

export interface RemuxStartResult {
	jobId: string;
	cached: boolean;
	proxyPath: string | null;
	sourceKey: string;
}

export interface ProxyHint {
	sourceKey: string;
	proxyFilename: string;
}

type EventSubscribe = <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;

export interface LoaderDeps {
	invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
	subscribe: EventSubscribe;
	mediaBase(): Promise<string>;
	/** The native engine plays the sound: renditions are asked without audio. */
	videoOnly(): boolean;
	project(): ProjectDocument | null;
	proxyQuality(): string;
	notify(message: string, kind: 'info' | 'warn' | 'error', ms: number): void;
	log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export interface LoadResult {
	address: string;
	sourcePath: string;
	hint: ProxyHint | null;
	probe: PlaybackResolution['videoInfo'];
	hintChanged: boolean;
	preparation: LoadPreparation;
}

export interface LoadToken {
	readonly seq: number;
	readonly projectId: string | null;
	current(): boolean;
}

const readyStems = (doc: ProjectDocument | null): AudioStem[] =>
	(doc?.audio?.stems ?? []).filter((s) => s.kind !== 'original' && s.status === 'ready' && !!s.filePath);

export class VideoLoader {
	private seq = 0;
	private remuxFilter: { filter: JobEventFilter; unlisten: Array<() => void> } | null = null;
	private generationFilter: { filter: JobEventFilter; unlisten: Array<() => void> } | null = null;
	private generationStarting: Promise<void> | null = null;
	private livePlaying = false;
	loading = false;

	constructor(private deps: LoaderDeps) {}

	/** A new load: current while no newer load started and the same project is open. */
	newLoadToken(): LoadToken {
		const seq = ++this.seq;
		const projectId = this.deps.project()?.metadata.id ?? null;
		return {
			seq,
			projectId,
			current: () => seq === this.seq && (this.deps.project()?.metadata.id ?? null) === projectId
		};
	}

	private check(token: LoadToken | undefined): void {
		if (token && !token.current()) throw new VideoLoadSuperseded();
	}

	/** An error notice of 6 s; a superseded load is not an error. */
	reportError(err: unknown): void {
		if (err instanceof VideoLoadSuperseded) return;
		this.deps.notify(errorText(err), 'error', 6000);
	}

	private play(address: string, proxy: boolean, reference: { sourceKey: string; kind: 'remux' | 'proxy' } | null): void {
		sharedVideoIsProxy.set(proxy);
		playedSource.set(reference);
		sharedVideoSrc.set(address);
	}

	private stems(): Array<{ stemId: string; path: string }> {
		if (this.deps.videoOnly()) return [];
		return readyStems(this.deps.project()).map((s) => ({ stemId: s.id, path: s.filePath }));
	}

	/** The question a load of this file asks now: the project's ready stems, the engine's flag. */
	playbackRequest(sourcePath: string, hint: ProxyHint | null | undefined): PlaybackRequest {
		return { sourcePath, hint: hint ?? null, stems: this.stems(), videoOnly: this.deps.videoOnly() };
	}

	resolve(request: PlaybackRequest): Promise<PlaybackResolution> {
		return this.deps.invoke<PlaybackResolution>('proxy_resolve_video_for_playback', { ...request });
	}

	/**
	 * Loads the video of a project and answers what the document should learn from it. `ready` is
	 * an answer to this load's own question, already asked (by the import dialog): it is used
	 * instead of asking the back end again.
	 */
	async load(
		sourcePath: string,
		projectId: string,
		hint: ProxyHint | null | undefined,
		token: LoadToken = this.newLoadToken(),
		ready: PlaybackResolution | null = null
	): Promise<LoadResult> {
		this.loading = true;
		try {
			void this.deps.invoke('get_or_generate_thumbnail', { videoPath: sourcePath, projectId }).catch((err) => {
				this.deps.log.warn('[video-loader] génération de vignette ignorée:', err);
			});
			const asked = ready ? Promise.resolve(ready) : this.resolve(this.playbackRequest(sourcePath, hint));
			const [resolution, base] = await Promise.all([asked, this.deps.mediaBase()]);
			this.check(token);
			sharedVideoIsCloudStream.set(false);
			sharedVideoSourcePath.set(sourcePath);
			const native = this.deps.videoOnly();
			let address = '';
			let newHint: ProxyHint | null = hint ?? null;
			let preparation: LoadPreparation = { kind: 'none' };
			const remux = () => {
				sharedVideoSrc.set('');
				let settle!: (played: boolean) => void;
				preparation = { kind: 'remux', played: new Promise<boolean>((resolve) => (settle = resolve)) };
				void this.startRemux(sourcePath, projectId, base, token, settle);
			};
			const doc = this.deps.project();
			if (resolution.kind === 'native' || (resolution.kind === 'remux' && resolution.directPlayable && native)) {
				const direct =
					resolution.directPlayable &&
					(native ||
						(resolution.defaultAudioPlayable &&
							!!doc &&
							mixPlaysDefaultTrack(doc) &&
							effectiveFirstSource(doc)?.kind !== 'stem' &&
							readyStems(doc).length === 0 &&
							(resolution.videoInfo?.audioTracks?.length ?? 0) <= 1));
				if (direct) {
					address = mediaServerFileUrl(sourcePath, base);
					this.play(address, false, null);
				} else {
					remux();
				}
			} else if (resolution.kind === 'remux') {
				if (resolution.proxyState === 'cached' && resolution.path) {
					address = mediaServerFileUrl(resolution.path, base);
					this.play(address, true, { sourceKey: resolution.sourceKey, kind: 'remux' });
				} else {
					remux();
				}
			} else if (resolution.proxyState === 'cached' && resolution.path) {
				address = mediaServerFileUrl(masterBeside(resolution.path), base);
				this.play(address, true, { sourceKey: resolution.sourceKey, kind: 'proxy' });
				newHint = { sourceKey: resolution.sourceKey, proxyFilename: `${resolution.sourceKey}/master.m3u8` };
				preparation = { kind: 'proxy' };
			} else {
				sharedVideoSrc.set('');
				preparation = { kind: 'proxy' };
				void this.startProxyGeneration(sourcePath, projectId, token).catch((err) => this.reportError(err));
			}
			return {
				address,
				sourcePath,
				hint: newHint,
				probe: resolution.videoInfo,
				hintChanged: JSON.stringify(newHint) !== JSON.stringify(hint ?? null),
				preparation
			};
		} finally {
			this.loading = false;
		}
	}

	private disposeRemux(): void {
		this.remuxFilter?.filter.dispose();
		this.remuxFilter?.unlisten.forEach((u) => u());
		this.remuxFilter = null;
	}

	private async subscribeJob(handlers: Record<string, (payload: Record<string, unknown>) => void>) {
		const filter = createJobEventFilter();
		const unlisten = await Promise.all(
			Object.entries(handlers).map(([event, handler]) => this.deps.subscribe<Record<string, unknown>>(event, filter.wrap(handler)))
		);
		return { filter, unlisten };
	}

	/**
	 * Starts a remux that carries the project's stems (none with the native engine). `ended` hears
	 * true once the remuxed file plays, false when the remux failed or was dropped.
	 */
	async startRemux(sourcePath: string, projectId: string, base: string, token?: LoadToken, ended: (played: boolean) => void = () => {}): Promise<void> {
		this.disposeRemux();
		this.livePlaying = false;
		const videoOnly = this.deps.videoOnly();
		const sub = await this.subscribeJob({
			'proxy:progress': (p) => proxyJobs.progress(p as never),
			'proxy:livePlayable': (p) => {
				this.livePlaying = true;
				this.play(mediaServerFileUrl(String(p.proxyPath), base), true, null);
			},
			'proxy:complete': (p) => {
				if (!this.livePlaying) this.play(mediaServerFileUrl(String(p.proxyPath), base), true, { sourceKey: String(p.sourceKey), kind: 'remux' });
				else playedSource.set({ sourceKey: String(p.sourceKey), kind: 'remux' });
				proxyJobs.resetTranscoded();
				proxyJobs.clear();
				this.disposeRemux();
				ended(true);
			},
			'proxy:error': (p) => {
				proxyJobs.clear();
				this.disposeRemux();
				ended(false);
				if (p.kind === 'cancelled') return;
				this.deps.log.warn('[video-loader] remux failed, falling back to transcode:', p.message);
				void this.startProxyGeneration(sourcePath, projectId, token).catch((err) => this.reportError(err));
			}
		});
		this.remuxFilter = sub;
		const stemPaths = videoOnly ? [] : this.stems();
		let started: RemuxStartResult;
		try {
			started = await this.deps.invoke<RemuxStartResult>('proxy_start_remux', { args: { sourcePath, projectId, stemPaths, videoOnly } });
		} catch (err) {
			this.disposeRemux();
			ended(false);
			this.reportError(err);
			return;
		}
		if (token && !token.current()) {
			if (this.remuxFilter === sub) this.disposeRemux();
			ended(false);
			if (!started.cached) await this.cancel(started.jobId);
			return;
		}
		if (started.cached && started.proxyPath) {
			this.disposeRemux();
			this.play(mediaServerFileUrl(started.proxyPath, base), true, { sourceKey: started.sourceKey, kind: 'remux' });
			ended(true);
			return;
		}
		proxyJobs.setActive({ jobId: started.jobId, sourcePath, percent: 0, etaSec: 0, phase: 'encoding', kind: 'remux', videoOnly });
		sub.filter.activate(started.jobId);
	}

	private async cancel(jobId: string): Promise<void> {
		try {
			await this.deps.invoke('proxy_cancel_generation', { jobId });
		} catch (err) {
			this.deps.log.warn('[proxy] annulation échouée', err);
		}
	}

	/** One proxy generation at a time. */
	async startProxyGeneration(sourcePath: string, projectId: string, token?: LoadToken): Promise<void> {
		if (!token && (proxyJobs.get().activeJob || this.generationStarting)) return;
		while (this.generationStarting) await this.generationStarting;
		let done!: () => void;
		this.generationStarting = new Promise((resolve) => (done = resolve));
		try {
			const active = proxyJobs.get().activeJob;
			if (active) {
				await this.cancel(active.jobId);
				proxyJobs.clear();
			}
			this.generationFilter?.filter.dispose();
			this.generationFilter?.unlisten.forEach((u) => u());
			const base = await this.deps.mediaBase();
			const videoOnly = this.deps.videoOnly();
			const sub = await this.subscribeJob({
				'proxy:queued': (p) => proxyJobs.queued(String(p.jobId), Number(p.position) || 0),
				'proxy:progress': (p) => proxyJobs.progress(p as never),
				'proxy:livePlayable': (p) => this.play(mediaServerFileUrl(String(p.proxyPath), base), true, null),
				'proxy:complete': (p) => {
					const sourceKey = String(p.sourceKey);
					this.play(mediaServerFileUrl(String(p.proxyPath), base), true, { sourceKey, kind: 'proxy' });
					proxyJobs.clear();
					proxyJobs.completed();
					const doc = this.deps.project();
					if (doc?.video?.source?.path === sourcePath) updateVideoSettings({ proxy: { sourceKey, proxyFilename: `${sourceKey}/master.m3u8` } });
				},
				'proxy:error': (p) => {
					proxyJobs.clear();
					if (p.kind === 'cancelled') return;
					proxyJobs.setLastError(`Proxy ${String(p.kind)}: ${String(p.message)}`);
				},
				'proxy:cancelledPartial': () => proxyJobs.clear()
			});
			this.generationFilter = sub;
			proxyJobs.setLastError(null);
			const preset = presetFor(this.deps.proxyQuality());
			const jobId = await this.deps.invoke<string>('proxy_start_generation', {
				args: { sourcePath, projectId, maxHeight: preset.maxHeight, crf: preset.crf, videoOnly }
			});
			if (token && !token.current()) {
				await this.cancel(jobId);
				throw new VideoLoadSuperseded();
			}
			proxyJobs.setActive({ jobId, sourcePath, percent: 0, etaSec: 0, phase: 'queued', videoOnly });
			sub.filter.activate(jobId);
		} finally {
			this.generationStarting = null;
			done();
		}
	}

	/** Leaving a project: a job of another source is cancelled. */
	async leaveProject(keepSourcePath: string | null): Promise<void> {
		const active = proxyJobs.get().activeJob;
		if (!active || (keepSourcePath !== null && active.sourcePath === keepSourcePath)) return;
		try {
			await this.deps.invoke('proxy_cancel_generation', { jobId: active.jobId });
			proxyJobs.clear();
		} catch {
			this.deps.log.warn('[proxy] annulation du job du projet quitté échouée');
		}
	}

	/** Plays the cloud version of the project (the element reloads even for the same address). */
	playCloudStream(doc: ProjectDocument, address: string): void {
		sharedVideoSourcePath.set(doc.video?.source?.path ?? '');
		sharedVideoIsProxy.set(true);
		sharedVideoIsCloudStream.set(true);
		sharedVideoSrc.set('');
		sharedVideoSrc.set(address);
	}
}

function masterBeside(path: string): string {
	return `${path.slice(0, path.lastIndexOf('/'))}/master.m3u8`;
}

export const videoLoader = new VideoLoader({
	invoke: (cmd, args) => invoke(cmd, args ?? {}),
	subscribe: (event, handler) => listen(event, (e) => handler(e.payload as never)),
	mediaBase: getMediaServerUrl,
	videoOnly: () => get(activeAudioEngine).active === 'native',
	project: () => get(currentProject),
	proxyQuality: () => get(appPreferences).proxyQuality,
	notify: (message, kind, ms) => void showNotice(message, kind, ms),
	log: console
});

export const videoOnlyPlayback = (): boolean => get(activeAudioEngine).active === 'native';

// Another source drops the transcoded progress of the previous one.
sharedVideoSourcePath.subscribe((path) => {
	const s = proxyJobs.get();
	if (s.transcodedFor !== null && s.transcodedFor !== path) proxyJobs.resetTranscoded();
});
