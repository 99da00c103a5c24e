// The cues the root hands to its element layers and minimap, decorated with their role's look.
import type { Phrase, Role, Track } from '$lib/document/types';
import type { TimelineBlock } from './context';

const DEFAULT_ROLE_COLOR = '#6B7280';

export function decorateBlocks(phrases: readonly Phrase[], roles: readonly Role[]): TimelineBlock[] {
	const byId = new Map(roles.map((r, i) => [r.id, { r, i }]));
	return phrases.map((p) => {
		const hit = p.roleId ? byId.get(p.roleId) : undefined;
		return {
			...p,
			roleColorClass: hit ? `role-color-${hit.i % 12}` : 'role-color-none',
			roleColor: hit?.r.color || DEFAULT_ROLE_COLOR,
			roleName: hit?.r.name || 'Inconnu',
			roleFont: (typeof hit?.r.font === 'string' && hit.r.font) || 'system-ui, sans-serif'
		};
	});
}

/** Cues meeting [start, end] seconds, plus the one being edited. */
export function blocksInWindow(blocks: readonly TimelineBlock[], start: number, end: number, editingId: string | null): TimelineBlock[] {
	return blocks.filter((b) => (b.endTime >= start && b.startTime <= end) || b.id === editingId);
}

export interface MinimapBlock {
	left: number;
	width: number;
	top: number;
	height: number;
	colorHex: string;
}

export function minimapBlocks(
	phrases: readonly Phrase[],
	tracks: readonly Track[],
	trackYOffsets: readonly number[],
	laneHeight: number,
	totalHeight: number,
	duration: number,
	roleColor: ReadonlyMap<string, string>
): MinimapBlock[] {
	if (!(duration > 0) || !(totalHeight > 0)) return [];
	const out: MinimapBlock[] = [];
	for (const p of phrases) {
		if (!tracks[p.trackId] || tracks[p.trackId].isVisible === false) continue;
		out.push({
			left: (p.startTime / duration) * 100,
			width: Math.max(0.06, ((p.endTime - p.startTime) / duration) * 100),
			top: ((trackYOffsets[p.trackId] ?? 0) / totalHeight) * 100,
			height: (laneHeight / totalHeight) * 100,
			colorHex: (p.roleId && roleColor.get(p.roleId)) || DEFAULT_ROLE_COLOR
		});
	}
	return out;
}
