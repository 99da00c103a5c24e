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

export function buildBandLayout(input: BandLayoutInput): BandLayout {
	const trackCount = input.tracks.length;
	const lh = laneHeight(input.laneScale);
	const hidden = input.hiddenTracks ?? new Set<number>();
	const groups = new Set((input.groupStarts ?? []).filter((i) => i >= 1 && i <= trackCount - 1));

	const laneCountPerTrack = input.tracks.map(() => 1);
	const trackYOffsets: number[] = [];
	let y = 0;
	for (let i = 0; i < trackCount; i++) {
		if (groups.has(i)) y += TRACK_GROUP_GAP;
		trackYOffsets.push(y);
		if (!hidden.has(i)) y += laneCountPerTrack[i] * lh;
	}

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
		trackYOffsets,
		totalTracksHeight: y,
		laneHeight: lh,
		phraseHeight: phraseHeight(input.laneScale),
		phraseTopPadding: phraseTopPadding(input.laneScale),
		firstOfBlockSet,
		roleColorHex,
		roleFont,
		roleNameMap,
		loopLaneMap,
		loopLaneCount: laneEnds.length
	};
}
