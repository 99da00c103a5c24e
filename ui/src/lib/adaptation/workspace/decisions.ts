// The workspace's choices that depend only on what is shown: where a cut at the playhead falls,
// where an added phrase goes and with which role, which phrase navigation lands on, how a style
// toggles and what the copy button says.
import { nextCueToReview, type ReviewState } from '../../band/editingPorts';
import { AdaptationError } from '../../document/errors';
import type { Phrase, ProjectDocument, Track } from '../../document/types';

/** The cut "Découper au curseur" makes, or null when the playhead is not inside the phrase. */
export function sliceAtPlayhead(phrase: Phrase | undefined, playhead: number): { id: string; time: number; textIndex: number } | null {
	if (!phrase || !(playhead > phrase.startTime && playhead < phrase.endTime)) return null;
	const fraction = (playhead - phrase.startTime) / (phrase.endTime - phrase.startTime);
	return { id: phrase.id, time: playhead, textIndex: Math.round(phrase.text.length * fraction) };
}

export interface AddCueInput {
	project: ProjectDocument;
	/** The version's tracks as the filters show them. */
	tracks: readonly Track[];
	selected: Phrase | undefined;
	roleFilter: readonly string[] | null;
	trackFilter: readonly number[] | null;
}

/** The track and role of a phrase added at the playhead. */
export function addCuePlace(i: AddCueInput): { trackId: number; roleId: string | null } {
	if ((i.roleFilter && i.roleFilter.length === 0) || (i.trackFilter && i.trackFilter.length === 0))
		throw new AdaptationError('INVALID_DOCUMENT', 'Choisissez au moins un rôle et une piste avant d’ajouter une réplique.');
	const ownTrack = i.selected ? i.tracks.find((t) => t.id === i.selected!.trackId && !t.isLocked) : undefined;
	const track = ownTrack ?? i.tracks.find((t) => !t.isLocked);
	if (!track) throw new AdaptationError('INVALID_DOCUMENT', 'Ajoutez ou déverrouillez une piste avant de créer une réplique.');
	let roleId: string | null;
	if (!i.roleFilter) roleId = track.roleId || i.selected?.roleId || i.project.roles[0]?.id || null;
	else roleId = i.selected?.roleId && i.roleFilter.includes(i.selected.roleId) ? i.selected.roleId : i.roleFilter[0];
	return { trackId: track.id, roleId: roleId || null };
}

const byStartId = (a: Phrase, b: Phrase) => a.startTime - b.startTime || a.id.localeCompare(b.id);

function nearest(phrases: readonly Phrase[], playhead: number): Phrase | undefined {
	let best: Phrase | undefined;
	for (const p of phrases) if (!best || Math.abs(p.startTime - playhead) < Math.abs(best.startTime - playhead)) best = p;
	return best;
}

/** The next or previous phrase from the last selected one (wrapping), else the one nearest the playhead. */
export function neighbourPhrase(phrases: readonly Phrase[], selectedIds: readonly string[], playhead: number, direction: 1 | -1): string | null {
	const sorted = [...phrases].sort(byStartId);
	if (!sorted.length) return null;
	const last = selectedIds[selectedIds.length - 1];
	const at = last ? sorted.findIndex((p) => p.id === last) : -1;
	if (at < 0) return nearest(sorted, playhead)!.id;
	return sorted[(at + direction + sorted.length) % sorted.length].id;
}

/** The next phrase to write or review (not validated), or null when every shown phrase is. */
export function pendingPhrase(
	phrases: readonly Phrase[],
	status: (id: string) => ReviewState,
	selectedIds: readonly string[],
	playhead: number,
	direction: 1 | -1
): string | null {
	return nextCueToReview(phrases, status, direction, selectedIds[selectedIds.length - 1] ?? null, playhead);
}

export type StyleName = 'bold' | 'italic' | 'underline';

/** Whether every segment of every phrase is wholly covered by runs with the style (toggle turns it off). */
export function allStyled(phrases: readonly Phrase[], style: StyleName): boolean {
	if (!phrases.length) return false;
	return phrases.every((p) =>
		p.segments.every((s) => {
			const runs = (s.runs ?? []).filter((r) => r[style] === true).sort((a, b) => a.start - b.start);
			let covered = 0;
			for (const r of runs) {
				if (r.start > covered) return false;
				covered = Math.max(covered, r.end);
			}
			return covered >= s.text.length && (s.text.length > 0 || runs.length > 0);
		})
	);
}

/** The phrases with the style set on (one run per segment) or off everywhere. */
export function withStyle(phrases: readonly Phrase[], style: StyleName, on: boolean): Phrase[] {
	return phrases.map((p) => ({
		...p,
		segments: p.segments.map((s) => {
			const others = (s.runs ?? []).map((r) => {
				const { [style]: _gone, ...rest } = r;
				return rest;
			});
			const runs = on ? [...others, { start: 0, end: s.text.length, [style]: true }] : others;
			const kept = runs.filter((r) => Object.keys(r).some((k) => k !== 'start' && k !== 'end'));
			const { runs: _old, ...rest } = s;
			return kept.length ? { ...rest, runs: kept } : rest;
		})
	}));
}

export function copyButtonLabel(compare: boolean, sourceFocused: boolean, side: 'target' | 'source'): string {
	if (sourceFocused || (compare && side === 'source')) return 'Copier la VO';
	return compare ? 'Copier l’adaptation' : 'Copier';
}
