// The cues the root hands to its element layers and minimap, decorated with their role's look.
import type { Phrase, Role, Track } from '$lib/document/types';
import type { TimelineBlock } from './context';

const DEFAULT_ROLE_COLOR = '#6B7280';

/**
 * The blocks of the phrases on screen, each decorated with its role's look once: a phrase
 * object keeps its block until the role list changes, so scrolling hands the layers the same
 * objects and a project of many thousand phrases is never copied whole.
 */
export class BlockDecorator {
	private roles: readonly Role[] | null = null;
	private byId = new Map<string, { r: Role; i: number }>();
	private made = new WeakMap<Phrase, TimelineBlock>();

	private block(p: Phrase, roles: readonly Role[]): TimelineBlock {
		if (roles !== this.roles) {
			this.roles = roles;
			this.byId = new Map(roles.map((r, i) => [r.id, { r, i }]));
			this.made = new WeakMap();
		}
		let b = this.made.get(p);
		if (!b) {
			const hit = p.roleId ? this.byId.get(p.roleId) : undefined;
			b = {
				...p,
				roleColorClass: hit ? `role-color-${hit.i % 12}` : 'role-color-none',
				roleColor: hit?.r.color || DEFAULT_ROLE_COLOR,
				roleName: hit?.r.name || 'Inconnu',
				roleFont: (typeof hit?.r.font === 'string' && hit.r.font) || 'system-ui, sans-serif'
			};
			this.made.set(p, b);
		}
		return b;
	}

	all(phrases: readonly Phrase[], roles: readonly Role[]): TimelineBlock[] {
		return phrases.map((p) => this.block(p, roles));
	}

	/** Blocks meeting [start, end] seconds, plus the one being edited, in phrase order. */
	inWindow(phrases: readonly Phrase[], roles: readonly Role[], start: number, end: number, editingId: string | null): TimelineBlock[] {
		const out: TimelineBlock[] = [];
		for (const p of phrases) if ((p.endTime >= start && p.startTime <= end) || p.id === editingId) out.push(this.block(p, roles));
		return out;
	}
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
