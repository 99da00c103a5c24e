// A stand-in for the shared video element, published where the video host publishes the real one,
// so that code reading the video through the face runs unchanged. It keeps every time it was moved
// to.
import { sharedVideoElement } from '../sharedVideoStores';

export class FakeSharedVideo extends EventTarget {
	paused = true;
	ended = false;
	duration = Number.NaN;
	readonly seeks: number[] = [];
	private time = 0;

	get currentTime(): number {
		return this.time;
	}
	set currentTime(t: number) {
		this.time = t;
		this.seeks.push(t);
	}
	play(): Promise<void> {
		this.paused = false;
		this.dispatchEvent(new Event('play'));
		return Promise.resolve();
	}
	pause(): void {
		this.paused = true;
		this.dispatchEvent(new Event('pause'));
	}
}

/** Publishes a fake element as the shared one; `unpublishSharedVideo` takes it away. */
export function publishFakeSharedVideo(init: Partial<Pick<FakeSharedVideo, 'paused' | 'duration'>> = {}): FakeSharedVideo {
	const video = Object.assign(new FakeSharedVideo(), init);
	sharedVideoElement.set(video as unknown as HTMLVideoElement);
	return video;
}

export function unpublishSharedVideo(): void {
	sharedVideoElement.set(null);
}
