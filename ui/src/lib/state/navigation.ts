// Selection, navigation, playhead and zoom: view state kept in the document
// that is neither undoable nor counts as a change to save.
import { get } from 'svelte/store';
import { BASE_PIXELS_PER_SECOND } from '../document/template';
import type { ProjectDocument } from '../document/types';
import { ports } from './ports';
import { activeTrackOf } from './projectViews';
import {
	getProject,
	playheadTime,
	scheduledStopTime,
	scrollTimelineCommand,
	seekScrollSuppressedUntil,
	selectedSegmentBoundaryState,
	timelineViewportWidth,
	track,
	writeView
} from './project';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 5;
const ZOOM_STEP = 1.01;
const SEEK_SCROLL_SUPPRESS_MS = 500;

function monotonicNow(): number {
	return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function withTimeline(doc: ProjectDocument, changes: Partial<ProjectDocument['timeline']>): ProjectDocument {
	return { ...doc, timeline: { ...doc.timeline, ...changes } };
}

export function selectPhrase(id: string | null): void {
	writeView((doc) =>
		(doc.timeline.selectedPhraseId ?? null) === id ? null : withTimeline(doc, { selectedPhraseId: id })
	);
	const sel = get(selectedSegmentBoundaryState);
	if (sel && sel.phraseId !== id) selectedSegmentBoundaryState.set(null);
}

export function setActiveRole(id: string | null): void {
	writeView((doc) => ((doc.timeline.activeRoleId ?? null) === id ? null : withTimeline(doc, { activeRoleId: id })));
}

export function setActiveTrack(id: number | null): void {
	writeView((doc) => ((doc.timeline.activeTrackId ?? null) === id ? null : withTimeline(doc, { activeTrackId: id })));
}

function cycle<T>(items: readonly T[], currentIndex: number, step: number): T {
	const n = items.length;
	const from = currentIndex < 0 ? (step > 0 ? -1 : 0) : currentIndex;
	return items[(((from + step) % n) + n) % n];
}

export function cycleActiveTrack(step: number): void {
	const doc = getProject();
	if (!doc) return;
	const visible = doc.timeline.tracks.filter((t) => t.isVisible !== false);
	if (visible.length < 2) return;
	// From the track the band shows as active, which is not always a stored choice.
	const shown = activeTrackOf(doc.timeline.tracks, doc.timeline.activeTrackId, doc.phrases, doc.timeline.selectedPhraseId);
	const i = visible.findIndex((t) => t.id === shown?.id);
	setActiveTrack(cycle(visible, i, step >= 0 ? 1 : -1).id);
}

function videoTime(doc: ProjectDocument): number {
	let t: number | null = null;
	try {
		t = ports.sharedVideo.currentTime();
	} catch {
		t = null;
	}
	if (typeof t === 'number' && Number.isFinite(t)) return t;
	return doc.video?.currentTime ?? doc.timeline.playheadPosition ?? 0;
}

function selectNeighbour(direction: 1 | -1): string | null {
	const doc = getProject();
	if (!doc || doc.phrases.length === 0) return null;
	const sorted = [...doc.phrases].sort((a, b) => a.startTime - b.startTime || a.endTime - b.endTime);
	const selId = doc.timeline.selectedPhraseId;
	const i = selId ? sorted.findIndex((p) => p.id === selId) : -1;
	let target;
	if (i >= 0) target = sorted[(i + direction + sorted.length) % sorted.length];
	else {
		const t = get(playheadTime);
		target = sorted.reduce((best, p) => (Math.abs(p.startTime - t) < Math.abs(best.startTime - t) ? p : best));
	}
	selectPhrase(target.id);
	seekToTime(target.startTime);
	return target.id;
}

export function selectNextPhraseInActiveRole(): string | null {
	return selectNeighbour(1);
}

export function selectPrevPhraseInActiveRole(): string | null {
	return selectNeighbour(-1);
}

function seekBookmark(direction: 1 | -1): string | null {
	const doc = getProject();
	if (!doc) return null;
	const t = videoTime(doc);
	const sorted = [...doc.bookmarks].sort((a, b) => a.timecode - b.timecode);
	const found =
		direction > 0
			? sorted.find((b) => b.timecode > t + 0.001)
			: [...sorted].reverse().find((b) => b.timecode < t - 0.001);
	if (!found) return null;
	seekToTime(found.timecode);
	return found.id;
}

export function seekToNextBookmark(): string | null {
	return seekBookmark(1);
}

export function seekToPrevBookmark(): string | null {
	return seekBookmark(-1);
}

/** Seconds of band visible in the viewport. */
function visibleWindowSeconds(doc: ProjectDocument): number {
	const width = get(timelineViewportWidth);
	const pps = (doc.timeline.pixelsPerSecond || BASE_PIXELS_PER_SECOND) * (ports.bandView.resolutionScale() || 1);
	return width > 0 && pps > 0 ? width / pps : 0;
}

export function setPlayheadPosition(seconds: number): void {
	if (!getProject()) return;
	playheadTime.set(seconds);
	writeView((doc) => (doc.timeline.playheadPosition === seconds ? null : withTimeline(doc, { playheadPosition: seconds })));
}

function updatePlaybackPosition(seconds: number): void {
	if (!getProject()) return;
	playheadTime.set(seconds);
	writeView((doc) =>
		doc.video.currentTime === seconds && doc.timeline.playheadPosition === seconds
			? null
			: { ...doc, video: { ...doc.video, currentTime: seconds }, timeline: { ...doc.timeline, playheadPosition: seconds } }
	);
}

export function scrollTimelineToTime(seconds: number): void {
	writeView((doc) => (doc.timeline.scrollPosition === seconds ? null : withTimeline(doc, { scrollPosition: seconds })));
	scrollTimelineCommand.set(seconds);
}

export function seekToTime(seconds: number): void {
	const doc = getProject();
	if (!doc) return;
	seekScrollSuppressedUntil.set(monotonicNow() + SEEK_SCROLL_SUPPRESS_MS);
	try {
		ports.sharedVideo.seek(seconds);
	} catch (err) {
		console.error('[project-store] seek failed:', err);
	}
	updatePlaybackPosition(seconds);
	const window = visibleWindowSeconds(doc);
	scrollTimelineToTime(Math.max(0, seconds - window / 2));
}

export function nudgePlayhead(delta: number): void {
	const doc = getProject();
	if (!doc || !Number.isFinite(delta)) return;
	const total = doc.timeline.totalDuration ?? 0;
	const t = Math.min(total, Math.max(0, videoTime(doc) + delta));
	try {
		ports.sharedVideo.seek(t);
	} catch (err) {
		console.error('[project-store] seek failed:', err);
	}
	updatePlaybackPosition(t);
	const window = visibleWindowSeconds(doc);
	const left = doc.timeline.scrollPosition ?? 0;
	if (window > 0 && (t < left || t > left + window)) scrollTimelineToTime(Math.max(0, t - window / 2));
}

export function setTimelineZoom(zoom: number): void {
	if (!(typeof zoom === 'number' && Number.isFinite(zoom) && zoom > 0)) return;
	const z = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
	writeView((doc) =>
		doc.timeline.zoom === z && doc.timeline.pixelsPerSecond === z * BASE_PIXELS_PER_SECOND
			? null
			: withTimeline(doc, { zoom: z, pixelsPerSecond: z * BASE_PIXELS_PER_SECOND })
	);
}

function currentZoom(): number {
	const z = getProject()?.timeline.zoom;
	return typeof z === 'number' && Number.isFinite(z) ? z : 1;
}

export function zoomTimelineIn(): void {
	if (!getProject()) return;
	setTimelineZoom(currentZoom() * ZOOM_STEP);
	track('editor.zoom_changed', { direction: 'in' });
}

export function zoomTimelineOut(): void {
	if (!getProject()) return;
	setTimelineZoom(currentZoom() / ZOOM_STEP);
	track('editor.zoom_changed', { direction: 'out' });
}

export function zoomTimelineFit(): void {
	const doc = getProject();
	if (!doc) return;
	const width = get(timelineViewportWidth);
	const total = doc.timeline.totalDuration;
	const scale = ports.bandView.resolutionScale() || 1;
	if (!(width > 0) || !(total > 0)) return;
	setTimelineZoom(width / total / scale / BASE_PIXELS_PER_SECOND);
	track('editor.zoom_changed', { direction: 'fit' });
}

export function playCueWithRolls(phraseId?: string | null): void {
	const doc = getProject();
	if (!doc) return;
	const t = get(playheadTime);
	const phrase =
		(phraseId && doc.phrases.find((p) => p.id === phraseId)) ||
		(doc.timeline.selectedPhraseId && doc.phrases.find((p) => p.id === doc.timeline.selectedPhraseId)) ||
		doc.phrases.find((p) => p.startTime <= t && t <= p.endTime);
	if (!phrase) return;
	const prefs = ports.preferences.get();
	const from = Math.max(0, phrase.startTime - (prefs.preRollSec ?? 0));
	scheduledStopTime.set(phrase.endTime + (prefs.postRollSec ?? 0));
	setPlayheadPosition(from);
	try {
		ports.sharedVideo.seek(from);
		ports.sharedVideo.play();
	} catch (err) {
		console.error('[project-store] playback failed:', err);
	}
}
