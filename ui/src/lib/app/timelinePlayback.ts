// The band's view of playback beside the shared video (which it reads through playback/'s face):
// which audio its waveform shows.
import { get } from 'svelte/store';
import type { TimelinePlaybackPort } from '../timeline/ports';
import { currentProject } from '../state/project';
import { resolveWaveformLoadSource } from '../playback/waveformSource';

export const timelinePlaybackPort: Partial<TimelinePlaybackPort> = {
	// The open project's video, stems and located copy, each checked on disk in turn.
	async resolveWaveformLoadSource({ projectId, kind }) {
		const doc = get(currentProject);
		return doc?.metadata.id === projectId ? resolveWaveformLoadSource(doc, kind) : null;
	}
};
