// What the video import dialog knows about the file it shows: the probe, the preview
// address, the proxy choice. The file is asked about once (its playback answer carries the
// probe) and the answer goes with the choice to the project's video owner. Each opening is
// numbered; answers of an earlier opening are dropped.
import { get } from 'svelte/store';
import { appPreferences, setPreference } from '../state/preferences';
import type { VideoInfo } from '../document/types';
import { mediaServerFileUrl } from '../playback/mediaUrls';
import type { VideoChoice } from '../playback/projectVideo';
import type { ResolvedPlayback } from '../playback/videoLoader';
import { startPreviewRemux } from './previewRemux';
import { importServices } from './services';
import { errorText } from '../text';

export type ProxyQuality = 'low' | 'medium' | 'high';

/** The dialog's answer: the file, the proxy wish, and the probe and playback answer it got. */
export type VideoImportChoice = VideoChoice;

export const VIDEO_UNREADABLE = 'Cette vidéo ne peut pas être analysée.';

function preferredQuality(): ProxyQuality {
	const q = get(appPreferences).proxyQuality;
	return q === 'low' || q === 'medium' || q === 'high' ? q : 'high';
}

export class VideoImportState {
	info = $state<VideoInfo | null>(null);
	previewUrl = $state<string | null>(null);
	silentPreview = $state(false);
	needsPreparation = $state(false);
	preparingPreview = $state(false);
	analysing = $state(false);
	analysisError = $state<string | null>(null);
	generateProxy = $state(false);
	proxyQuality = $state<ProxyQuality>('high');
	clipRange = $state({ startSec: 0, endSec: 0 });
	sourcePath = $state<string | null>(null);
	private resolution: ResolvedPlayback | null = null;

	private opening = 0;
	private stopRemux: (() => void) | null = null;

	private current(n: number) {
		return n === this.opening;
	}

	private dropRemux() {
		this.stopRemux?.();
		this.stopRemux = null;
	}

	/** A new opening of the dialog on this file. */
	async open(sourcePath: string | null, projectId: string): Promise<void> {
		const n = ++this.opening;
		this.dropRemux();
		this.info = null;
		this.previewUrl = null;
		this.silentPreview = false;
		this.needsPreparation = false;
		this.preparingPreview = false;
		this.analysisError = null;
		this.generateProxy = false;
		this.proxyQuality = preferredQuality();
		this.sourcePath = sourcePath;
		this.resolution = null;
		this.analysing = false;
		if (!sourcePath) return;
		this.analysing = true;
		try {
			const resolved = await importServices.resolveVideo(sourcePath);
			if (!this.current(n)) return;
			const resolution = resolved.answer;
			const info = resolution.videoInfo;
			if (!info) throw new Error(VIDEO_UNREADABLE);
			this.resolution = resolved;
			this.info = info;
			this.clipRange = { startSec: 0, endSec: Number(info.durationSec) || 0 };
			this.needsPreparation = resolution.kind !== 'native';
			if (resolution.directPlayable) {
				const base = await importServices.mediaServerUrl();
				if (!this.current(n)) return;
				this.previewUrl = mediaServerFileUrl(sourcePath, base);
				this.silentPreview = !resolution.defaultAudioPlayable;
			} else if (resolution.kind === 'remux') {
				this.preparingPreview = true;
				const stop = await startPreviewRemux(sourcePath, projectId, {
					onReady: (url) => {
						if (!this.current(n)) return;
						this.previewUrl = url;
						this.silentPreview = false;
						this.preparingPreview = false;
					},
					onError: (err) => {
						if (!this.current(n)) return;
						console.warn('[video-import] preview remux failed:', err);
						this.preparingPreview = false;
					}
				}).catch((err) => {
					if (this.current(n)) this.preparingPreview = false;
					throw err;
				});
				if (this.current(n)) this.stopRemux = stop;
				else stop();
			}
		} catch (err) {
			if (this.current(n)) this.analysisError = errorText(err);
		} finally {
			if (this.current(n)) this.analysing = false;
		}
	}

	/** The dialog closed or went away: later answers change nothing. */
	close(): void {
		this.opening++;
		this.dropRemux();
		this.analysing = false;
	}

	chooseQuality(q: ProxyQuality): void {
		this.proxyQuality = q;
		setPreference.proxyQuality(q)?.catch?.((err: unknown) => console.warn('[video-import] proxy quality not saved:', err));
	}

	get canConfirm(): boolean {
		return !!this.sourcePath && !this.analysing && this.info !== null && this.analysisError === null;
	}

	/** The answer for the caller; null when "Importer" is not available. */
	choice(): VideoImportChoice | null {
		if (!this.canConfirm || !this.sourcePath) return null;
		return { path: this.sourcePath, clip: null, generateProxy: this.generateProxy, probe: $state.snapshot(this.info), resolution: this.resolution };
	}
}
