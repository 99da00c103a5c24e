// A band laid out by role: every role gets lanes of its own, as few as its phrases need without
// overlapping. Only a display: the phrases keep their real tracks in the document.
import type { BandData } from '../band/editingPorts';
import type { Phrase, Role, Track } from '../document/types';
import { PLACEHOLDER_TRACK_NAME } from './workFilter';

const DEFAULT_LANE_HEIGHT = 56;

function lanesOf(phrases: Phrase[]): Phrase[][] {
	const sorted = [...phrases].sort((a, b) => a.startTime - b.startTime || a.endTime - b.endTime || a.id.localeCompare(b.id));
	const lanes: Phrase[][] = [];
	for (const p of sorted) {
		const lane = lanes.find((l) => l[l.length - 1].endTime <= p.startTime);
		if (lane) lane.push(p);
		else lanes.push([p]);
	}
	return lanes;
}

/** The phrases of visible tracks, one group of lanes per role (roles in order, then unknown ids). */
export function roleFocusLayout(band: BandData, roles: readonly Role[]): BandData {
	const height = band.tracks[0]?.height ?? DEFAULT_LANE_HEIGHT;
	const visible = new Set(band.tracks.filter((t) => t.isVisible).map((t) => t.id));
	const byRole = new Map<string, Phrase[]>();
	for (const p of band.phrases) {
		if (!visible.has(p.trackId)) continue;
		const key = p.roleId ?? '';
		const list = byRole.get(key);
		if (list) list.push(p);
		else byRole.set(key, [p]);
	}
	const known = [...roles].sort((a, b) => a.sortOrder - b.sortOrder);
	const knownIds = new Set(known.map((r) => r.id));
	const order = [...known.map((r) => r.id).filter((id) => byRole.has(id)), ...[...byRole.keys()].filter((id) => !knownIds.has(id))];
	const names = new Map(known.map((r) => [r.id, r.name]));
	const tracks: Track[] = [];
	const phrases: Phrase[] = [];
	for (const roleId of order) {
		const name = names.get(roleId) ?? 'Sans rôle';
		lanesOf(byRole.get(roleId)!).forEach((lane, k) => {
			const id = tracks.length;
			tracks.push({
				id,
				name: k === 0 ? name : `${name} · ${k + 1}`,
				isVisible: true,
				isLocked: false,
				height,
				...(knownIds.has(roleId) ? { roleId } : {})
			});
			for (const p of lane) phrases.push(p.trackId === id ? p : { ...p, trackId: id });
		});
	}
	if (tracks.length === 0) tracks.push({ id: 0, name: PLACEHOLDER_TRACK_NAME, isVisible: true, isLocked: false, height });
	return { tracks, phrases };
}
