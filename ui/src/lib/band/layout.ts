// Where every track, phrase and loop lane sits on the band.
import type { Loop, Phrase, Role, Track } from '$lib/document/types';
import { laneHeight, phraseHeight, phraseTopPadding, TRACK_GROUP_GAP } from './geometry';

export interface BandLayout {
	laneCountPerTrack: number[];
	phraseLane: Map<string, number>;
	trackYOffsets: number[];
	totalTracksHeight: number;
	laneHeight: number;
	phraseHeight: number;
	phraseTopPadding: number;
	firstOfBlockSet: Set<string>;
	roleColorHex: Map<string, string>;
	roleFont: Map<string, string>;
	roleNameMap: Map<string, string>;
	loopLaneMap: Map<string, number>;
	loopLaneCount: number;
}

export interface BandLayoutInput {
	phrases: readonly Phrase[];
	tracks: readonly Track[];
	roles: readonly Role[];
	loops: readonly Loop[];
	laneScale: number;
	hiddenTracks?: ReadonlySet<number>;
	groupStarts?: readonly number[];
}

/** A new block opens on a role change or after more than 5 s of silence. */
export const BLOCK_GAP_SEC = 5;

/** The part of the layout that does not depend on the lane height: who sits where, and in which colours. */
export type BandStructure = Omit<BandLayout, 'trackYOffsets' | 'totalTracksHeight' | 'laneHeight' | 'phraseHeight' | 'phraseTopPadding'> & {
	hiddenTracks: ReadonlySet<number>;
};

/**
 * Sorting the phrases of every track is the costly part of a layout and needs only the
 * document: the band computes it once per document change and places it again at each lane
 * height (the pane's measured height, the lane scale) with `placeBand`.
 */
export function bandStructure(input: Omit<BandLayoutInput, 'laneScale' | 'groupStarts'>): BandStructure {
	const trackCount = input.tracks.length;
	const laneCountPerTrack = input.tracks.map(() => 1);
	const phraseLane = new Map<string, number>();
	const byTrack: Phrase[][] = input.tracks.map(() => []);
	for (const p of input.phrases) {
		if (Number.isInteger(p.trackId) && p.trackId >= 0 && p.trackId < trackCount) {
			phraseLane.set(p.id, 0);
			byTrack[p.trackId].push(p);
		}
	}
	const firstOfBlockSet = new Set<string>();
	for (const list of byTrack) {
		list.sort((a, b) => a.startTime - b.startTime);
		let prevRole: string | undefined = undefined;
		let prevEnd = 0;
		for (const p of list) {
			if (p.roleId !== prevRole || p.startTime - prevEnd > BLOCK_GAP_SEC) firstOfBlockSet.add(p.id);
			prevRole = p.roleId;
			prevEnd = p.endTime;
		}
	}

	const roleColorHex = new Map<string, string>();
	const roleFont = new Map<string, string>();
	const roleNameMap = new Map<string, string>();
	for (const r of input.roles) {
		roleColorHex.set(r.id, r.color);
		roleFont.set(r.id, typeof r.font === 'string' && r.font.trim() !== '' ? r.font : 'sans-serif');
		roleNameMap.set(r.id, r.name);
	}

	const loopLaneMap = new Map<string, number>();
	const laneEnds: number[] = [];
	for (const l of [...input.loops].sort((a, b) => a.startTime - b.startTime)) {
		let lane = laneEnds.findIndex((end) => end <= l.startTime);
		if (lane < 0) {
			lane = laneEnds.length;
			laneEnds.push(l.endTime);
		} else laneEnds[lane] = l.endTime;
		loopLaneMap.set(l.id, lane);
	}

	return {
		laneCountPerTrack,
		phraseLane,
		firstOfBlockSet,
		roleColorHex,
		roleFont,
		roleNameMap,
		loopLaneMap,
		loopLaneCount: laneEnds.length,
		hiddenTracks: input.hiddenTracks ?? new Set<number>()
	};
}

/** The structure at one lane scale: the tracks' heights and offsets. */
export function placeBand(structure: BandStructure, laneScale: number, groupStarts?: readonly number[]): BandLayout {
	const { hiddenTracks, ...placed } = structure;
	const trackCount = structure.laneCountPerTrack.length;
	const lh = laneHeight(laneScale);
	const groups = new Set((groupStarts ?? []).filter((i) => i >= 1 && i <= trackCount - 1));
	const trackYOffsets: number[] = [];
	let y = 0;
	for (let i = 0; i < trackCount; i++) {
		if (groups.has(i)) y += TRACK_GROUP_GAP;
		trackYOffsets.push(y);
		if (!hiddenTracks.has(i)) y += structure.laneCountPerTrack[i] * lh;
	}
	return {
		...placed,
		trackYOffsets,
		totalTracksHeight: y,
		laneHeight: lh,
		phraseHeight: phraseHeight(laneScale),
		phraseTopPadding: phraseTopPadding(laneScale)
	};
}

export function buildBandLayout(input: BandLayoutInput): BandLayout {
	return placeBand(bandStructure(input), input.laneScale, input.groupStarts);
}
