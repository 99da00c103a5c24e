// When the phrase list scrolls to follow the playhead: only forward, never within 1.5 s of the
// user's own scrolling, and its own scrolls are not taken for the user's.
const USER_SCROLL_HOLD_MS = 1500;
const SMOOTH_SELF_SCROLL_MS = 800;
const INSTANT_SELF_SCROLL_MS = 80;

export class PlayheadFollower {
	private lastFollowedStart = Number.NEGATIVE_INFINITY;
	private lastUserScroll = Number.NEGATIVE_INFINITY;
	private selfScrollUntil = Number.NEGATIVE_INFINITY;

	constructor(private readonly now: () => number = () => performance.now()) {}

	/** The list is about to scroll by itself. */
	selfScroll(smooth: boolean): void {
		this.selfScrollUntil = this.now() + (smooth ? SMOOTH_SELF_SCROLL_MS : INSTANT_SELF_SCROLL_MS);
	}

	/** A scroll event of the list. */
	scrolled(): void {
		if (this.now() > this.selfScrollUntil) this.lastUserScroll = this.now();
	}

	/** On play: the next target is followed whatever its time. */
	played(): void {
		this.lastFollowedStart = Number.NEGATIVE_INFINITY;
	}

	/** Whether to centre the new follow target (the caller scrolls smoothly when true). */
	shouldFollow(targetStart: number): boolean {
		if (targetStart <= this.lastFollowedStart) return false;
		if (this.now() - this.lastUserScroll < USER_SCROLL_HOLD_MS) return false;
		this.lastFollowedStart = targetStart;
		return true;
	}
}
