// The open project's video has one owner: it takes a choice (a file picked in the import dialog,
// a missing file found again) or the project being shown, loads it through the video loader
// (direct play, remux or proxy job, the media address), writes the probe back into the document,
// starts the proxy the user asked for once the load allows it, and answers the file's probe so
// the caller reads the subtitle tracks from it. A file the dialog already resolved is not asked
// about again when the dialog's question is the one this load would ask.
import { get, type Readable } from 'svelte/store';
import type { ProjectDocument, VideoClip, VideoInfo, VideoSource } from '../document/types';
import { desktopFs } from '../desktop/fs';
import { currentProject } from '../state/project';
import { updateTimelineSettings, updateVideoSettings } from '../state/projectSettingsOps';
import { proxyJobState, type ProxyJobState } from './proxyJobs';
import {
	samePlaybackRequest,
	videoLoader,
	videoOnlyPlayback,
	VideoLoadSuperseded,
	type LoadPreparation,
	type LoadResult,
	type PlaybackRequest,
	type PlaybackResolution,
	type ProxyHint,
	type ResolvedPlayback,
	type VideoLoader
} from './videoLoader';
import { baseName } from '../text';
import { programmeFps } from '../document/timecode';

/** A video chosen for a project, with what was learnt about it while it was chosen. */
export interface VideoChoice {
	path: string;
	clip: VideoClip | null;
	generateProxy: boolean;
	/** The file's probe, when the chooser made one. */
	probe?: VideoInfo | null;
	/** The playback answer the chooser got for this file, with its question. */
	resolution?: ResolvedPlayback | null;
}

/** How a request to show a project's video ended. */
export type VideoShowOutcome = 'none' | 'unchanged' | 'loaded' | 'missing' | 'superseded' | 'failed';

export interface ProjectVideoDeps {
	loader: Pick<VideoLoader, 'load' | 'newLoadToken' | 'playbackRequest' | 'startProxyGeneration' | 'reportError'>;
	project(): ProjectDocument | null;
	exists(path: string): Promise<boolean>;
	/** Writes the project's video source (the chosen file, before its load). */
	writeSource(source: VideoSource): void;
	/** Writes what a load learnt (probe, proxy hint) into the open project. */
	writeBack(result: LoadResult): void;
	jobs: Readable<ProxyJobState>;
	log: Pick<Console, 'error'>;
}

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

/** The source a chosen file starts with: its probe's duration, rate and size when known. */
export function chosenSource(path: string, clip: VideoClip | null, probe: VideoInfo | null = null): VideoSource {
	return {
		path,
		filename: baseName(path),
		duration: positive(probe?.durationSec) ? probe.durationSec : 0,
		fps: positive(probe?.fps) ? programmeFps(probe.fps) : 25,
		dimensions: positive(probe?.width) && positive(probe?.height) ? { width: probe.width, height: probe.height } : { width: 0, height: 0 },
		...(clip ? { clip } : {})
	};
}

export type WishedProxyStep = 'start' | 'wait' | 'done';

/**
 * The proxy asked for with a choice, seen from the job store once the load no longer prepares the
 * file: start it when no job runs; nothing when a proxy of this file is being made already; wait
 * while another job (or a remux of this file) runs.
 */
export function wishedProxyStep(sourcePath: string, s: ProxyJobState): WishedProxyStep {
	const job = s.activeJob;
	if (!job) return 'start';
	if (job.sourcePath === sourcePath && job.kind !== 'remux') return 'done';
	return 'wait';
}

interface Shown {
	projectId: string;
	path: string;
}

export class ProjectVideo {
	private shown: Shown | null = null;
	private seq = 0;
	private handedOver: { projectId: string; choice: VideoChoice } | null = null;
	private stopWish: (() => void) | null = null;

	constructor(private readonly deps: ProjectVideoDeps) {}

	private isShown(projectId: string, path: string): boolean {
		const doc = this.deps.project();
		return (
			this.shown?.projectId === projectId &&
			this.shown.path === path &&
			doc?.metadata.id === projectId &&
			doc.video?.source?.path === path
		);
	}

	/** Nothing shown any more: a running load stops, its answers change nothing. */
	forget(): void {
		this.seq++;
		this.shown = null;
		this.dropWish();
	}

	/**
	 * A choice made before its project opens (the home page's new project): the project's first
	 * load of this file takes it instead of asking about the file again.
	 */
	handOver(projectId: string, choice: VideoChoice): void {
		this.handedOver = { projectId, choice };
	}

	/** The project shown by the editor, and its source path; a change of either loads the video. */
	async show(projectId: string | null, path: string | null): Promise<VideoShowOutcome> {
		if (!projectId || !path) {
			this.forget();
			return 'none';
		}
		if (this.shown?.projectId === projectId && this.shown.path === path) return 'unchanged';
		const held = this.handedOver;
		this.handedOver = null;
		const choice = held && held.projectId === projectId && held.choice.path === path ? held.choice : null;
		this.shown = { projectId, path };
		try {
			return (await this.run(projectId, path, choice, { checkExists: true, newFile: false })).outcome;
		} catch (err) {
			this.deps.log.error('[edit] video load failed:', err);
			this.deps.loader.reportError(err);
			return 'failed';
		}
	}

	/**
	 * A video chosen for the open project: it becomes the source and is loaded. Answers the file's
	 * probe (null when none is known); throws what made the load fail.
	 */
	async choose(choice: VideoChoice): Promise<VideoInfo | null> {
		const doc = this.deps.project();
		if (!doc) throw new Error('Aucun projet ouvert.');
		const projectId = doc.metadata.id;
		const newFile = (doc.video?.source?.path ?? '') !== choice.path;
		const known = probeOf(choice);
		this.handedOver = null;
		this.shown = { projectId, path: choice.path };
		this.deps.writeSource(chosenSource(choice.path, choice.clip, known));
		const { probe } = await this.run(projectId, choice.path, choice, { checkExists: false, newFile });
		return probe ?? known;
	}

	/** The dialog's answer, when it answers the very question this load asks. */
	private reusable(choice: VideoChoice | null, path: string, hint: ProxyHint | null): PlaybackResolution | null {
		const resolved = choice?.resolution;
		if (!resolved || resolved.request.sourcePath !== path) return null;
		return samePlaybackRequest(resolved.request, this.deps.loader.playbackRequest(path, hint)) ? resolved.answer : null;
	}

	private async run(
		projectId: string,
		path: string,
		choice: VideoChoice | null,
		options: { checkExists: boolean; newFile: boolean }
	): Promise<{ outcome: VideoShowOutcome; probe: VideoInfo | null }> {
		const d = this.deps;
		const mine = ++this.seq;
		this.dropWish();
		const token = d.loader.newLoadToken();
		const current = () => mine === this.seq && token.current() && this.isShown(projectId, path);
		const ended = (outcome: VideoShowOutcome, probe: VideoInfo | null = null) => ({ outcome, probe });
		try {
			if (options.checkExists) {
				const present = await d.exists(path).catch(() => false);
				if (!current()) return ended('superseded');
				if (!present) return ended('missing');
			}
			// A source the document refused (a read-only project) is not played.
			if (!current()) return ended('superseded');
			// A hint belongs to the file it was made for: a new file starts without one.
			const hint = options.newFile ? null : (d.project()?.video?.proxy ?? null);
			const result = await d.loader.load(path, projectId, hint, token, this.reusable(choice, path, hint));
			if (!current()) return ended('superseded');
			d.writeBack(result);
			if (choice?.generateProxy) this.wishProxy(projectId, path, result.preparation);
			return ended('loaded', result.probe ?? null);
		} catch (err) {
			if (err instanceof VideoLoadSuperseded || !current()) return ended('superseded');
			throw err;
		}
	}

	private dropWish(): void {
		this.stopWish?.();
		this.stopWish = null;
	}

	/** The proxy asked for with the choice, started once, without cancelling what the load started. */
	private wishProxy(projectId: string, path: string, preparation: LoadPreparation): void {
		if (preparation.kind === 'proxy') return;
		let dropped = false;
		let unsubscribe: (() => void) | null = null;
		const stop = () => {
			dropped = true;
			unsubscribe?.();
			unsubscribe = null;
		};
		this.stopWish = stop;
		const follow = () => {
			if (dropped) return;
			unsubscribe = this.deps.jobs.subscribe((s) => {
				if (dropped) return;
				const step = this.isShown(projectId, path) ? wishedProxyStep(path, s) : 'done';
				if (step === 'wait') return;
				stop();
				// Without a load token: the proxy must not cancel a job of the load.
				if (step === 'start') void this.deps.loader.startProxyGeneration(path, projectId).catch((err) => this.deps.loader.reportError(err));
			});
			if (dropped) stop();
		};
		if (preparation.kind === 'remux') void preparation.played.then((played) => (played ? follow() : stop()));
		else follow();
	}
}

/** The probe a choice carries for its own file. */
function probeOf(choice: VideoChoice): VideoInfo | null {
	if (choice.probe) return choice.probe;
	return choice.resolution?.request.sourcePath === choice.path ? (choice.resolution.answer.videoInfo ?? null) : null;
}

/** Writes the probe and hint of a load into the open project, then saves it. */
export function applyLoadResult(result: LoadResult, autosave: () => Promise<void> = async () => {}): void {
	const doc = get(currentProject);
	if (!doc || doc.video?.source?.path !== result.sourcePath) return;
	const probe = result.probe;
	const video: Record<string, unknown> = {};
	if (result.hint) video.proxy = result.hint;
	if (probe) {
		const source = doc.video.source!;
		video.videoInfo = {
			container: probe.container,
			videoCodec: probe.videoCodec,
			durationSec: probe.durationSec,
			width: probe.width,
			height: probe.height,
			fps: probe.fps,
			hdr: probe.hdr,
			audioTracks: (probe.audioTracks ?? []).map((t) => ({
				audioIndex: t.audioIndex,
				codec: t.codec,
				language: t.language,
				channels: t.channels,
				channelLayout: t.channelLayout ?? null,
				default: t.default,
				title: t.title
			})),
			subtitleTracks: (probe.subtitleTracks ?? []).map((t) => ({
				subtitleIndex: t.subtitleIndex,
				codec: t.codec,
				language: t.language,
				title: t.title,
				default: t.default,
				forced: t.forced
			}))
		};
		const fps = probe.fps && probe.fps > 0 ? programmeFps(probe.fps) : source.fps > 0 ? source.fps : 25;
		video.source = {
			...source,
			duration: probe.durationSec && probe.durationSec > 0 ? probe.durationSec : source.duration,
			fps,
			dimensions: probe.width && probe.height ? { width: probe.width, height: probe.height } : source.dimensions
		};
	}
	if (Object.keys(video).length > 0) updateVideoSettings(video);
	if (probe?.durationSec && probe.durationSec > 0) updateTimelineSettings({ totalDuration: probe.durationSec });
	if (probe || result.hintChanged) {
		autosave().catch((err) => console.warn('[video-loader] autosave après probe échoué:', err));
	}
}

/** The question the import dialog asks about a file: no hint, no stems, the engine's flag. */
function choicePlaybackRequest(sourcePath: string): PlaybackRequest {
	return { sourcePath, hint: null, stems: [], videoOnly: videoOnlyPlayback() };
}

/** The import dialog's one question about a file; its answer carries the probe. */
export async function resolveChosenFile(sourcePath: string): Promise<ResolvedPlayback> {
	const request = choicePlaybackRequest(sourcePath);
	return { request, answer: await videoLoader.resolve(request) };
}

export const projectVideo = new ProjectVideo({
	loader: videoLoader,
	project: () => get(currentProject),
	exists: (path) => desktopFs.exists(path),
	writeSource: (source) => void updateVideoSettings({ source }),
	writeBack: (result) => applyLoadResult(result),
	jobs: proxyJobState,
	log: console
});
