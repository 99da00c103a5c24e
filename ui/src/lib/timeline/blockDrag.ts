// One phrase-block gesture from press to release: the 3-pixel threshold, the lock check, the
// live places shown to the painters and the store operation committed at the end. Kept out of
// the component so pointer sequences can be replayed in tests.
import { get } from 'svelte/store';
import type { Phrase, Track } from '$lib/document/types';
import { bandSelection } from '$lib/band/selection';
import { openEditGesture, readOnly, selectPhrase, selectedPhrase, updateMultiplePhrases, updatePhrase } from '$lib/state/projectStore';
import { showNotice } from '$lib/shell/notices';
import type { PhraseDragState } from '../band/view';
import { DRAG_THRESHOLD_PX } from './constants';
import { computePhraseDrag, trackAtY, type DragPhrase, type PhraseDragResult, type PhraseDragType } from './phraseDrag';
import { dragTimeDelta, type SnapOptions } from './snap';
import { lockNoticeText, timelinePorts } from './ports';
import type { FramePreview } from './framePreview';

export interface BlockDragEnv {
	pps: number;
	total: number;
	tracks: readonly Track[];
	/** Top of each track inside the tracks area. */
	trackTops: readonly number[];
	phrases: readonly Phrase[];
	getScrollOffset(): number;
	snap(altKey: boolean): Omit<SnapOptions, 'excludeIds' | 'altKey'>;
	onVisual(m: Map<string, PhraseDragState>, result: PhraseDragResult | null): void;
	/** Shows the dragged edge's frame on the paused video (the preference and no shared session). */
	framePreview?: () => FramePreview | null;
}

export interface BlockPointer {
	x: number;
	/** y inside the tracks area. */
	y: number;
	shiftKey: boolean;
	altKey: boolean;
	ctrlKey: boolean;
	metaKey: boolean;
}

const asDrag = (p: Phrase): DragPhrase => ({ id: p.id, startTime: p.startTime, endTime: p.endTime, trackId: p.trackId, roleId: p.roleId });

export class BlockDrag {
	private dragging = false;
	private blocked = false;
	private result: PhraseDragResult | null = null;
	private closeGesture: (() => void) | null = null;
	private acquired: string[] = [];
	private readonly others: DragPhrase[];
	private readonly startScroll: number;
	private last: BlockPointer;
	private preview: FramePreview | null = null;

	constructor(
		private readonly env: BlockDragEnv,
		private readonly phrase: Phrase,
		private readonly type: PhraseDragType,
		private readonly start: BlockPointer
	) {
		this.startScroll = env.getScrollOffset();
		this.last = start;
		const sel = get(bandSelection).phraseIds;
		this.others =
			type === 'move' && sel.has(phrase.id) && sel.size >= 2 ? env.phrases.filter((p) => p.id !== phrase.id && sel.has(p.id)).map(asDrag) : [];
	}

	get isDragging(): boolean {
		return this.dragging;
	}

	move(p: BlockPointer): void {
		this.last = p;
		if (this.blocked || readOnly()) return;
		if (!this.dragging) {
			if (Math.abs(p.x - this.start.x) < DRAG_THRESHOLD_PX && Math.abs(p.y - this.start.y) < DRAG_THRESHOLD_PX) return;
			const ids = [this.phrase.id, ...this.others.map((o) => o.id)];
			const holder = ids.map((id) => timelinePorts.locks.heldByOther(id)).find((h) => h);
			if (holder) {
				this.blocked = true;
				showNotice(lockNoticeText(holder), 'info');
				return;
			}
			for (const id of ids) if (timelinePorts.locks.acquire(id)) this.acquired.push(id);
			this.dragging = true;
			this.closeGesture = openEditGesture();
			this.preview = this.env.framePreview?.() ?? null;
		}
		this.update();
	}

	/** Shift pressed or released during a move re-evaluates the place. */
	modifiers(shiftKey: boolean, altKey: boolean): void {
		if (!this.dragging) return;
		this.last = { ...this.last, shiftKey, altKey };
		this.update();
	}

	/** Re-evaluates after the band scrolled under a still pointer (auto-scroll). */
	update(): void {
		if (!this.dragging) return;
		const p = this.last;
		const delta = dragTimeDelta(p.x, this.start.x, this.env.getScrollOffset(), this.startScroll, this.env.pps);
		this.result = computePhraseDrag({
			type: this.type,
			phrase: asDrag(this.phrase),
			others: this.others,
			delta,
			pointerTrack: trackAtY(p.y, this.env.trackTops),
			shiftKey: p.shiftKey,
			total: this.env.total,
			snap: { ...this.env.snap(p.altKey), altKey: p.altKey },
			trackRoles: this.env.tracks.map((t) => t.roleId)
		});
		const m = new Map<string, PhraseDragState>();
		for (const r of [this.result.main, ...this.result.others]) m.set(r.id, { visualStart: r.startTime, visualEnd: r.endTime, trackId: r.trackId, roleId: r.roleId ?? null });
		this.env.onVisual(m, this.result);
		this.preview?.show(this.type === 'resize-right' ? this.result.main.endTime : this.result.main.startTime);
	}

	/** Release: commits a drag, or applies the click's selection rules. */
	end(): void {
		if (this.dragging && this.result && !readOnly()) {
			const { main, others } = this.result;
			const orig = new Map([asDrag(this.phrase), ...this.others].map((o) => [o.id, o]));
			const entry = (r: typeof main) => ({
				id: r.id,
				startTime: r.startTime,
				endTime: r.endTime,
				...(r.trackId !== orig.get(r.id)?.trackId ? { trackId: r.trackId } : {})
			});
			if (others.length > 0) updateMultiplePhrases([main, ...others].map(entry));
			else updatePhrase(main.id, entry(main));
		} else if (!this.dragging && !this.blocked) {
			this.click();
		}
		this.cleanup();
	}

	cancel(): void {
		this.cleanup();
	}

	private click(): void {
		const s = this.start;
		if (s.ctrlKey || s.metaKey) {
			const sel = get(bandSelection);
			const ids = new Set(sel.phraseIds);
			const current = get(selectedPhrase)?.id;
			if (ids.size === 0 && current) ids.add(current);
			if (ids.has(this.phrase.id)) ids.delete(this.phrase.id);
			else ids.add(this.phrase.id);
			bandSelection.set({ phraseIds: ids, bookmarkIds: sel.bookmarkIds, loopIds: sel.loopIds });
			selectPhrase(ids.has(this.phrase.id) ? this.phrase.id : ([...ids][0] ?? null));
			return;
		}
		bandSelection.clear();
		selectPhrase(this.phrase.id);
	}

	private cleanup(): void {
		this.preview?.end();
		this.preview = null;
		for (const id of this.acquired) timelinePorts.locks.release(id);
		this.acquired = [];
		this.closeGesture?.();
		this.closeGesture = null;
		if (this.dragging) this.env.onVisual(new Map(), null);
		this.dragging = false;
	}
}
