// Small rewrites of a project document used when its video or stems move.
import type { AudioTrackInfo, ProjectDocument, VideoInfo } from '../document/types';

/**
 * A copy playing another rendition of the video (shared or downloaded from the cloud): one stereo
 * AAC track, no HDR, and unless `keepAudioMix` no stems and the default embedded mix.
 */
export function replaceDocumentMedia(
	doc: ProjectDocument,
	path: string,
	options: { dimensions?: { width: number; height: number }; keepAudioMix?: boolean } = {}
): ProjectDocument {
	const source = doc.video.source ? { ...doc.video.source, path } : undefined;
	if (source && options.dimensions) source.dimensions = { ...options.dimensions };
	const track: AudioTrackInfo = { audioIndex: 0, codec: 'aac', language: null as unknown as string, channels: 2, default: true, title: null as unknown as string };
	const videoInfo: VideoInfo = { ...(doc.video.videoInfo ?? {}), hdr: false, audioTracks: [track] };
	const next: ProjectDocument = { ...doc, video: { ...doc.video, ...(source ? { source } : {}), videoInfo } };
	if (!options.keepAudioMix) {
		next.audio = { ...doc.audio, stems: [], activeMix: { entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }] } };
	}
	next.export = { ...doc.export, selectedAudioTrackIndices: [0] };
	return next;
}

/** A copy whose video is a new local file with a fresh probe; the given stems are removed. */
export function replaceLocalSource(doc: ProjectDocument, path: string, probe: VideoInfo, removedStemIds: readonly string[] = []): ProjectDocument {
	const removed = new Set(removedStemIds);
	const source = doc.video.source
		? { ...doc.video.source, path, ...(probe.width && probe.height ? { dimensions: { width: probe.width, height: probe.height } } : {}) }
		: undefined;
	const mix = doc.audio.activeMix;
	const namesRemoved = (mix?.entries ?? []).some((e) => e.source.kind === 'stem' && removed.has(e.source.stemId));
	return {
		...doc,
		video: {
			...doc.video,
			...(source ? { source } : {}),
			videoInfo: { ...(doc.video.videoInfo ?? {}), hdr: probe.hdr, audioTracks: probe.audioTracks ?? [] }
		},
		audio: {
			...doc.audio,
			stems: doc.audio.stems.filter((s) => !removed.has(s.id)),
			...(mix && namesRemoved && mix.entries.length > 1 ? { activeMix: { entries: [] } } : {})
		}
	};
}

/** A copy in which each stem whose id is mapped takes its new path. */
export function remapStemPaths(doc: ProjectDocument, paths: Record<string, string>): ProjectDocument {
	let changed = false;
	const stems = doc.audio.stems.map((s) => {
		const p = paths[s.id];
		if (p === undefined || p === s.filePath) return s;
		changed = true;
		return { ...s, filePath: p };
	});
	return changed ? { ...doc, audio: { ...doc.audio, stems } } : doc;
}
