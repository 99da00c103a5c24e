// The band's view of playback beside the shared video (which it reads through playback/'s face):
// which audio its waveform shows, and the frame rate the band draws at while playing, which the
// editor's stutter sampler reads back as the timeline rate.
import { get } from 'svelte/store';
import type { TimelinePlaybackPort } from '../timeline/ports';
import { currentProject } from '../state/project';
import { resolveWaveformLoadSource } from '../playback/waveformSource';

let bandFps = 0;

export const timelinePlaybackPort: Partial<TimelinePlaybackPort> = {
	// The open project's video, stems and located copy, each checked on disk in turn.
	async resolveWaveformLoadSource({ projectId, kind }) {
		const doc = get(currentProject);
		return doc?.metadata.id === projectId ? resolveWaveformLoadSource(doc, kind) : null;
	},
	reportPlaybackFps(fps) {
		bandFps = Number.isFinite(fps) && fps > 0 ? fps : 0;
	}
};

/** Frames per second the band drew during the last second of playback (0 while stopped). */
export const timelineRate = (): number => bandFps;
