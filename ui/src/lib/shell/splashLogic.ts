// Pure parts of the splash page: progress mapping, sizes, channel, step pacing.

export type FfmpegPhase = 'idle' | 'checking' | 'downloading' | 'verifying' | 'extracting' | 'ready' | 'error';

export interface FfmpegProgressEvent {
	phase: string;
	bytes?: number;
	total?: number;
}

export interface FfmpegView {
	phase: FfmpegPhase;
	step: string;
	bytes: number;
	total: number;
	/** null: the bar keeps its value. */
	progress: number | null;
}

export const STEP_FFMPEG_CHECK = 'Vérification de FFmpeg...';

/** What one "ffmpeg-progress" event shows; null for a phase the page does not know. */
export function ffmpegProgressView(ev: FfmpegProgressEvent): FfmpegView | null {
	switch (ev.phase) {
		case 'checking_path':
		case 'checking_appdata':
		case 'idle':
			return { phase: 'checking', step: STEP_FFMPEG_CHECK, bytes: 0, total: 0, progress: null };
		case 'downloading': {
			const bytes = Number(ev.bytes) || 0;
			const total = Number(ev.total) || 0;
			return {
				phase: 'downloading',
				step: 'Téléchargement de FFmpeg...',
				bytes,
				total,
				progress: total > 0 ? Math.round((bytes / total) * 55) : null
			};
		}
		case 'verifying':
			return { phase: 'verifying', step: "Vérification de l'intégrité...", bytes: 0, total: 0, progress: 56 };
		case 'extracting':
			return { phase: 'extracting', step: 'Extraction de FFmpeg...', bytes: 0, total: 0, progress: 58 };
		default:
			return null;
	}
}

/** Progress of the update download: 65 % at the announcement, 100 % when complete. */
export function updateProgress(received: number, total: number): { percent: number; progress: number } | null {
	if (!(total > 0)) return null;
	const percent = Math.round((received / total) * 100);
	return { percent, progress: 65 + percent * 0.35 };
}

/** Sizes: below 1 MiB in KB, otherwise in MB, one decimal. */
export function formatBytes(bytes: number): string {
	if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** "<received> / <total> · <percent> %", or the received size alone when the total is unknown. */
export function transferMeta(received: number, total: number, percentSep = ' %'): string {
	if (total > 0) return `${formatBytes(received)} / ${formatBytes(total)} · ${Math.round((received / total) * 100)}${percentSep}`;
	return formatBytes(received);
}

/** "-beta" in the version selects the beta channel. */
export function channelOfVersion(version: string | null | undefined): 'beta' | 'stable' {
	return typeof version === 'string' && version.includes('-beta') ? 'beta' : 'stable';
}

/**
 * Step texts are shown no sooner than `gapMs` after the previous one; of several arriving in
 * that time only the latest is shown.
 */
export class StepPacer {
	private lastShown = -Infinity;
	private pending: string | null = null;
	private timer: ReturnType<typeof setTimeout> | null = null;

	constructor(
		private readonly show: (text: string) => void,
		private readonly gapMs = 550,
		private readonly now: () => number = () => Date.now()
	) {}

	push(text: string): void {
		const wait = this.lastShown + this.gapMs - this.now();
		if (wait <= 0 && this.timer === null) {
			this.display(text);
			return;
		}
		this.pending = text;
		if (this.timer === null) this.timer = setTimeout(() => this.flush(), Math.max(0, wait));
	}

	private flush(): void {
		this.timer = null;
		if (this.pending !== null) {
			const text = this.pending;
			this.pending = null;
			this.display(text);
		}
	}

	private display(text: string): void {
		this.lastShown = this.now();
		this.show(text);
	}

	dispose(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = null;
		this.pending = null;
	}
}
