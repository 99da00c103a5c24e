// The sound an HLS master plays for the project's active mix. A master carries every embedded
// track and the stems as audio renditions, one of them DEFAULT; the Audio tab's choice becomes
// hls.js's audio track, and a stem the cached rendition does not carry yet is added to it first.
import type { ProjectDocument } from '../document/types';
import { effectiveFirstSource, isCustomVoiceOverMix, renditionForMix } from './projectPlan';

/** The part of hls.js this needs. */
export interface HlsAudioTracks {
	readonly audioTracks: ReadonlyArray<{ url?: string }>;
	audioTrack: number;
}

/** The index of the rendition whose playlist is `file`, or -1. */
export function renditionIndex(tracks: ReadonlyArray<{ url?: string }>, file: string): number {
	return tracks.findIndex((t) => {
		const path = (t.url ?? '').split(/[?#]/)[0];
		return path === file || path.endsWith(`/${file}`);
	});
}

export interface AudioChoiceDeps {
	project(): ProjectDocument | null;
	/** The cached remux or proxy played, null for a cloud stream or a rendition still written. */
	played(): { sourceKey: string } | null;
	/** Adds the stem's rendition to the played file and reloads it. */
	addStemRendition(projectId: string, stemId: string, stemPath: string): Promise<unknown>;
	log: Pick<Console, 'warn'>;
}

export class HlsAudioChoice {
	private hls: HlsAudioTracks | null = null;
	private tracksKnown = false;
	// Additions asked once per played rendition and stem, so a refusal is not asked again.
	private readonly asked = new Set<string>();

	constructor(private readonly deps: AudioChoiceDeps) {}

	/** A new hls.js instance: its renditions are known at its first tracks update. */
	attach(hls: HlsAudioTracks): void {
		this.hls = hls;
		this.tracksKnown = false;
	}

	detach(): void {
		this.hls = null;
		this.tracksKnown = false;
	}

	tracksUpdated(): void {
		this.tracksKnown = true;
		this.apply();
	}

	/** Plays the active mix's rendition; called on every document change and tracks update. */
	apply(): void {
		const hls = this.hls;
		const doc = this.deps.project();
		if (!hls || !this.tracksKnown || !doc) return;
		const at = renditionIndex(hls.audioTracks, renditionForMix(doc));
		if (at >= 0) {
			if (hls.audioTrack !== at) hls.audioTrack = at;
			return;
		}
		const source = isCustomVoiceOverMix(doc.audio?.activeMix) ? null : effectiveFirstSource(doc);
		const played = this.deps.played();
		if (source?.kind !== 'stem' || !played) return;
		const stem = (doc.audio?.stems ?? []).find((s) => s.id === source.stemId);
		if (!stem || stem.status !== 'ready' || !stem.filePath) return;
		const key = `${played.sourceKey}|${stem.id}`;
		if (this.asked.has(key)) return;
		this.asked.add(key);
		this.deps.addStemRendition(doc.metadata.id, stem.id, stem.filePath).catch((err) => this.deps.log.warn('[stem] rendition for the chosen stem failed:', err));
	}
}
