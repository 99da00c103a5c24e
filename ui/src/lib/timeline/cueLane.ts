// The cue lane of a band that works on an editing port (a language version) instead of the
// project's own phrases: who is selected on a press, when a cue may be dragged, when editing
// may start, and what the cue menu offers. Every change goes to the port as one band command.
import type { Phrase, Role, Track } from '$lib/document/types';
import type { EditingPort } from '$lib/band/editingPorts';
import { showNotice } from '$lib/shell/notices';
import { commitToPort } from './cueDrag';
import type { MenuEntry, MenuItem } from './contextMenu';

/** A text editor the port drives itself (for versions whose edits need more than a command). */
export interface CueTextEditorPort {
	begin(id: string): boolean;
	cancel(id: string): void;
	updateSegments(id: string, segments: Phrase['segments']): void;
	/** True when editing may end. */
	save(): boolean;
}

export interface LanguageGroup {
	firstTrack: number;
	isSource: boolean;
	readOnly: boolean;
	title?: string;
	detail?: string;
}

export type BandEditingPort = Omit<EditingPort, 'groups' | 'forCue' | 'isCueLocked' | 'mergeEligibility'> & {
	isCueLocked?(id: string): boolean;
	mergeEligibility?(ids: readonly string[]): { ok: boolean; reason?: string };
	groups?: LanguageGroup[];
	forCue?(id: string): BandEditingPort | null;
	/** Read-only versions can hand editing to another place. */
	editCue?(id: string): void;
	textEditor?: CueTextEditorPort;
};

export const portFor = (port: BandEditingPort, id: string): BandEditingPort => port.forCue?.(id) ?? port;
export const isSourcePort = (port: BandEditingPort): boolean => port.scope.kind === 'source';

const byStartTrackId = (a: Phrase, b: Phrase) => a.startTime - b.startTime || a.trackId - b.trackId || a.id.localeCompare(b.id);

export interface PressModifiers {
	shiftKey: boolean;
	ctrlKey: boolean;
	metaKey: boolean;
}

/**
 * The selection after a press on a cue, or null to keep it: Shift selects the range from the
 * first selected cue, Ctrl/Cmd toggles, otherwise this cue alone unless it is already selected
 * in an editable port.
 */
export function pressSelection(cues: readonly Phrase[], selected: ReadonlySet<string>, id: string, mods: PressModifiers, readOnly: boolean): string[] | null {
	if (mods.shiftKey && selected.size > 0) {
		const order = [...cues].sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId);
		const from = order.findIndex((c) => selected.has(c.id));
		const to = order.findIndex((c) => c.id === id);
		if (from >= 0 && to >= 0) {
			const [a, b] = from <= to ? [from, to] : [to, from];
			return order.slice(a, b + 1).map((c) => c.id);
		}
	}
	if (mods.ctrlKey || mods.metaKey) return selected.has(id) ? [...selected].filter((x) => x !== id) : [...selected, id];
	if (readOnly || !selected.has(id)) return [id];
	return null;
}

function cueLocked(port: BandEditingPort, cue: Phrase, tracks: readonly Track[]): boolean {
	return !!portFor(port, cue.id).isCueLocked?.(cue.id) || tracks.find((t) => t.id === cue.trackId)?.isLocked === true;
}

export interface DragGateInput {
	port: BandEditingPort;
	cue: Phrase;
	/** The cues a move would drag (the selection after the press). */
	moving: readonly Phrase[];
	tracks: readonly Track[];
	isPlaying: boolean;
	modifier: boolean;
}

/** Whether a press may turn into a drag: never in a read-only port, while playing, with a modifier or on a lock. */
export function canDragCue(i: DragGateInput): boolean {
	if (portFor(i.port, i.cue.id).readOnly || i.isPlaying || i.modifier) return false;
	if (cueLocked(i.port, i.cue, i.tracks)) return false;
	return !i.moving.some((c) => cueLocked(i.port, c, i.tracks));
}

export type EditStart = { kind: 'delegated' } | { kind: 'refused' } | { kind: 'pending'; readOnly: boolean };

/** First half of starting to edit a cue; the lane checks again on the next tick. */
export function beginCueEdit(port: BandEditingPort, id: string): EditStart {
	const p = portFor(port, id);
	const source = isSourcePort(p);
	if (!source && p.readOnly) {
		p.editCue?.(id);
		return { kind: 'delegated' };
	}
	const locked = !!p.isCueLocked?.(id);
	if (!source && locked) return { kind: 'refused' };
	if (p.textEditor && !p.textEditor.begin(id)) return { kind: 'refused' };
	if (!p.selectedIds().has(id)) p.select([id]);
	return { kind: 'pending', readOnly: source || locked };
}

/** Second half: the cue must still exist, be selected and, for a version, be editable. */
export function confirmCueEdit(port: BandEditingPort, id: string): Phrase | null {
	const p = portFor(port, id);
	const cue = p.read().phrases.find((c) => c.id === id);
	if (!cue || !p.selectedIds().has(id)) return null;
	if (!isSourcePort(p) && p.readOnly) return null;
	return cue;
}

/** The texts of the given cues in (start, track, id) order, one per line. */
export function cueTexts(cues: readonly Phrase[], ids: readonly string[]): string {
	const chosen = new Set(ids);
	return cues
		.filter((c) => chosen.has(c.id))
		.sort(byStartTrackId)
		.map((c) => c.text)
		.join('\n');
}

/** Puts the texts on the clipboard; false when the clipboard refuses (the caller shows them instead). */
export async function copyCueTexts(text: string, write: ((t: string) => Promise<void>) | null): Promise<boolean> {
	if (!write) return false;
	try {
		await write(text);
		showNotice('Textes copiés.', 'info');
		return true;
	} catch {
		return false;
	}
}

export interface CueMenuInput {
	port: BandEditingPort;
	/** The right-clicked cue. */
	id: string;
	/** The selection the items act on (the right-clicked cue included). */
	selected: readonly string[];
	roles: readonly Role[];
	point: { time: number; textIndex: number } | null;
	edit(id: string): void;
	copy(text: string): void;
	/** Called after every command the port accepted. */
	changed(): void;
}

export function cueMenuItems(i: CueMenuInput): MenuEntry[] {
	const p = portFor(i.port, i.id);
	const band = p.read();
	const byId = new Map(band.phrases.map((c) => [c.id, c]));
	const n = i.selected.length;
	const chosen = i.selected.map((id) => byId.get(id));
	const present = chosen.filter((c): c is Phrase => !!c);
	const editOff = p.readOnly || n === 0 || present.length < n || present.some((c) => cueLocked(p, c, band.tracks));
	const send = (command: Parameters<EditingPort['commit']>[0], label: string) => () => {
		if (commitToPort(p as EditingPort, command, label)) i.changed();
	};
	const copy: MenuItem = {
		label: n > 1 ? `Copier les textes (${n})` : 'Copier le texte',
		disabled: present.length === 0,
		action: () => i.copy(cueTexts(band.phrases, i.selected))
	};
	if (isSourcePort(p)) return [{ label: 'Sélectionner le texte VO', action: () => i.edit(i.id) }, copy];
	const merge = p.mergeEligibility?.(i.selected) ?? { ok: n > 1 };
	const roleItems: MenuEntry[] = i.roles.map((r) => ({
		label: r.name,
		color: r.color,
		disabled: editOff,
		action: send({ kind: 'replace-cues', deleteIds: [], upserts: present.map((c) => ({ ...c, roleId: r.id })) }, 'Changer le rôle des répliques')
	}));
	return [
		{ label: 'Éditer le texte', disabled: editOff, action: () => i.edit(i.id) },
		{
			label: 'Diviser ici',
			disabled: editOff || !i.point,
			action: i.point ? send({ kind: 'slice-cue', id: i.id, time: i.point.time, textIndex: i.point.textIndex }, 'Diviser la réplique') : undefined
		},
		{
			label: n > 1 ? `Fusionner les répliques (${n})` : 'Fusionner les répliques',
			disabled: editOff || !merge.ok,
			title: merge.ok ? undefined : merge.reason,
			action: send({ kind: 'merge-cues', ids: [...i.selected] }, 'Fusionner les répliques')
		},
		'separator',
		copy,
		'separator',
		{ label: n > 1 ? `Changer le rôle (${n} répliques)` : 'Changer le rôle', disabled: editOff || roleItems.length === 0, children: roleItems },
		{
			label: n > 1 ? `Supprimer les répliques (${n})` : 'Supprimer',
			destructive: true,
			disabled: editOff,
			action: send({ kind: 'replace-cues', deleteIds: [...i.selected], upserts: [] }, 'Supprimer les répliques adaptées')
		}
	];
}

/** The split point of a cue when the text measure finds none: the pointer's share of the cue (4-px insets), the text index at the end of its segment. */
export function fallbackSplitPoint(cue: Phrase, x: number, width: number): { time: number; textIndex: number } | null {
	const span = cue.endTime - cue.startTime;
	if (!(span > 0) || !(width > 0)) return null;
	const frac = Math.min(1, Math.max(0, (x - 4) / Math.max(1, width - 8)));
	const time = cue.startTime + frac * span;
	let index = 0;
	for (const s of cue.segments ?? []) {
		index += (s.text ?? '').length;
		if (time <= s.endTime) break;
	}
	return { time, textIndex: index };
}
