// The project's own settings: metadata, video, band length and timecodes,
// the framing of the picture, the line rate, the playback speed and the
// video's embedded sound. Only what a user would save marks the project
// modified; the speed and band settings do not.
import { deepCopy } from '../document/clone';
import { sameContent } from '../document/equal';
import { newId } from '../document/ids';
import { lengthCoveringContent } from '../document/bandSpan';
import { withDocumentTimecodes } from '../document/phrase';
import { projectFps, projectOffset } from '../document/timecode';
import type { AudioStem, ProjectDocument, VideoFraming, VideoSettings } from '../document/types';
import { withAudio } from './audioOps';
import { ports } from './ports';
import { getProject, isDirty } from './project';
import { clamp, kickIfCloud, write } from './settingsWrite';

/** Metadata every project has: a change naming one of them without a value leaves it as it is. */
const REQUIRED_METADATA: ReadonlySet<string> = new Set(['id', 'name', 'createdAt', 'updatedAt', 'version', 'status']);

/**
 * Merges changes into `metadata`; an optional field given as undefined or
 * null is removed. Nothing happens when nothing changes.
 */
export function updateProjectMetadata(changes: Partial<ProjectDocument['metadata']>): boolean {
	return write(
		(doc) => {
			const given = (changes ?? {}) as Record<string, unknown>;
			const metadata = { ...doc.metadata, ...deepCopy(changes ?? {}) } as Record<string, unknown>;
			for (const key of Object.keys(given)) {
				if (given[key] != null) continue;
				if (REQUIRED_METADATA.has(key)) metadata[key] = (doc.metadata as Record<string, unknown>)[key];
				else delete metadata[key];
			}
			if (sameContent(metadata, doc.metadata)) return null;
			return { ...doc, metadata: metadata as ProjectDocument['metadata'] };
		},
		{ dirty: true, stamp: true }
	);
}

export function updateVideoSettings(changes: Partial<VideoSettings>): boolean {
	const c = deepCopy(changes ?? {});
	let sourceChanged = false;
	const done = write(
		(doc) => {
			const before = doc.video?.source?.path;
			const video = { ...doc.video, ...c };
			sourceChanged = 'source' in c && video.source?.path !== before;
			return followFrameRate(doc, { ...doc, video });
		},
		{ dirty: false, stamp: true }
	);
	if (!done) return false;
	if (sourceChanged || 'isMuted' in c || 'volume' in c) isDirty.set(true);
	if (sourceChanged) kickIfCloud(getProject());
	return true;
}


/** Timecode texts follow a new frame rate or start offset. */
function followFrameRate(before: ProjectDocument, next: ProjectDocument): ProjectDocument {
	if (projectFps(before) === projectFps(next) && projectOffset(before) === projectOffset(next)) return next;
	return withDocumentTimecodes(next);
}

/**
 * Merges band settings. A new band length never cuts the content short: a video shorter than
 * the text leaves the band as long as the text.
 */
export function updateTimelineSettings(changes: Partial<ProjectDocument['timeline']>): boolean {
	const c = deepCopy(changes ?? {});
	return write((doc) => {
		if (typeof c.totalDuration === 'number' && Number.isFinite(c.totalDuration)) c.totalDuration = lengthCoveringContent(doc, c.totalDuration);
		return followFrameRate(doc, { ...doc, timeline: { ...doc.timeline, ...c } });
	}, {
		dirty: false,
		stamp: true
	});
}

export function normaliseVideoFraming(f: Partial<VideoFraming> | null | undefined): VideoFraming {
	const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
	return {
		zoom: clamp(num(f?.zoom, 1), 0.5, 3),
		offsetXPct: clamp(num(f?.offsetXPct, 0), -100, 100),
		offsetYPct: clamp(num(f?.offsetYPct, 0), -100, 100)
	};
}

export function setVideoFraming(framing: Partial<VideoFraming>): boolean {
	return write(
		(doc) => ({
			...doc,
			export: { ...doc.export, videoFraming: normaliseVideoFraming({ ...(doc.export?.videoFraming ?? {}), ...(framing ?? {}) }) }
		}),
		{ dirty: true, stamp: true }
	);
}

export function resetVideoFraming(): boolean {
	return write(
		(doc) => {
			const { videoFraming: _v, ...rest } = doc.export ?? {};
			return { ...doc, export: rest };
		},
		{ dirty: true, stamp: true }
	);
}

export function setDefaultLineRate(rate: number | null | undefined): boolean {
	return write(
		(doc) => {
			const billing = { ...(doc.billing ?? {}) };
			if (typeof rate === 'number' && Number.isFinite(rate)) billing.defaultLineRate = rate;
			else delete billing.defaultLineRate;
			return { ...doc, billing };
		},
		{ dirty: true, stamp: true }
	);
}

function presets(): number[] {
	const list = ports.preferences.get().playbackSpeedPresets;
	return Array.isArray(list) ? list.filter((v) => typeof v === 'number' && Number.isFinite(v)) : [];
}

function nearestIndex(list: readonly number[], value: number): number {
	let best = 0;
	for (let i = 1; i < list.length; i++) if (Math.abs(list[i] - value) < Math.abs(list[best] - value)) best = i;
	return best;
}

function cycleSpeed(step: 1 | -1): boolean {
	const doc = getProject();
	const list = presets();
	if (!doc || list.length === 0) return false;
	const current = doc.video?.playbackSpeed ?? 1;
	const i = nearestIndex(list, current);
	const j = Math.min(list.length - 1, Math.max(0, i + step));
	// At either end of the presets the speed stays, and so does the document.
	if (list[j] === current) return false;
	return updateVideoSettings({ playbackSpeed: list[j] });
}

export function cyclePlaybackSpeedDown(): boolean {
	return cycleSpeed(-1);
}

export function cyclePlaybackSpeedUp(): boolean {
	return cycleSpeed(1);
}

export function resetPlaybackSpeed(): boolean {
	const list = presets();
	if (!getProject()) return false;
	const speed = list.length === 0 || list.includes(1) ? 1 : list[nearestIndex(list, 1)];
	if ((getProject()?.video?.playbackSpeed ?? 1) === speed) return false;
	return updateVideoSettings({ playbackSpeed: speed });
}

export function initVideoEmbeddedSource(): boolean {
	return write(
		(doc) => {
			const source = doc.video?.source;
			if (!source) return null;
			const sources = doc.audio?.sources ?? [];
			const existing = sources.find((s) => s.kind === 'video-embedded');
			if (existing) {
				const sameName = existing.name === source.filename;
				const sameDuration = Math.abs((existing.duration ?? 0) - (source.duration ?? 0)) <= 0.5;
				if (sameName && sameDuration) return null;
				const updated = { ...existing, name: source.filename, duration: source.duration };
				return withAudio(doc, { sources: sources.map((s) => (s === existing ? updated : s)) });
			}
			const id = newId();
			const stem: AudioStem = {
				id: newId(),
				sourceId: id,
				kind: 'original',
				filePath: '',
				isMuted: false,
				isSolo: false,
				volume: 1,
				status: 'ready'
			};
			return withAudio(doc, {
				sources: [
					...sources,
					{ id, kind: 'video-embedded', name: source.filename, channels: 2, sampleRate: 48000, duration: source.duration }
				],
				stems: [...(doc.audio?.stems ?? []), stem]
			});
		},
		{ dirty: false, stamp: false }
	);
}
