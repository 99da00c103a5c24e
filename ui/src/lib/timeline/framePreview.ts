// Shows the frame under a dragged phrase edge on the paused video: one seek at a time (only the
// latest request waits), and the video goes back to where it was when the drag ends.
export interface SeekableVideo {
	currentTime: number;
	paused: boolean;
	addEventListener(type: 'seeked' | 'play', fn: () => void): void;
	removeEventListener(type: 'seeked' | 'play', fn: () => void): void;
}

export class FramePreview {
	private readonly before: number | null;
	private inFlight = false;
	private pending: number | null = null;
	private forgotten = false;

	constructor(private readonly video: SeekableVideo) {
		this.before = video.paused ? video.currentTime : null;
		video.addEventListener('seeked', this.onSeeked);
		video.addEventListener('play', this.onPlay);
	}

	show(time: number): void {
		if (this.before === null || this.forgotten || !Number.isFinite(time)) return;
		if (this.inFlight) {
			this.pending = time;
			return;
		}
		this.inFlight = true;
		this.video.currentTime = time;
	}

	end(): void {
		this.video.removeEventListener('seeked', this.onSeeked);
		this.video.removeEventListener('play', this.onPlay);
		this.pending = null;
		if (this.before !== null && !this.forgotten) this.video.currentTime = this.before;
	}

	private onSeeked = (): void => {
		this.inFlight = false;
		if (this.pending !== null) {
			const t = this.pending;
			this.pending = null;
			this.show(t);
		}
	};

	// Starting playback forgets the place to go back to.
	private onPlay = (): void => {
		this.forgotten = true;
		this.pending = null;
	};
}
