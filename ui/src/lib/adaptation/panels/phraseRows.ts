// The version's phrase list: its rows under the filters and the search, the counts it shows, and
// how clicks and the select-all box change the selection.
import type { AdaptationVersion, Phrase, ProjectDocument, Role } from '../../document/types';
import { plural } from '../../text';
import { byStartTrackId, findVersion } from '../result';
import { statusOf, sourceIndex, type ReviewState } from '../status';
import { workView, type IdFilter } from '../workFilter';

export function statusLabel(status: ReviewState, compare: boolean): string {
	switch (status) {
		case 'validated':
			return 'Validée';
		case 'draft':
			return 'Brouillon';
		case 'source-changed':
			return 'Source modifiée';
		default:
			return compare ? 'À adapter' : 'Vide';
	}
}

export interface PhraseRow {
	phrase: Phrase;
	status: ReviewState;
	roleName: string;
	roleColor: string;
	/** The linked VO texts, in link order. */
	sourceTexts: string[];
}

const NEUTRAL = '#71717a';

export function roleLook(roles: readonly Role[], roleId: string | undefined): { name: string; color: string } {
	const role = roleId ? roles.find((r) => r.id === roleId) : undefined;
	return role ? { name: role.name, color: role.color } : { name: 'Sans rôle', color: NEUTRAL };
}

function rowOf(project: ProjectDocument, version: AdaptationVersion, p: Phrase, sources: Map<string, Phrase>): PhraseRow {
	const cue = version.cues[p.id];
	const look = roleLook(project.roles, p.roleId);
	return {
		phrase: p,
		status: cue ? statusOf(project, p, cue) : 'empty',
		roleName: look.name,
		roleColor: look.color,
		sourceTexts: (cue?.sourceIds ?? []).flatMap((id) => {
			const vo = sources.get(id);
			return vo ? [vo.text] : [];
		})
	};
}

export interface PhraseListView {
	rows: PhraseRow[];
	/** Phrases of the version kept by the filters, before the search. */
	filteredCount: number;
	total: number;
}

/** The rows kept by the filters and the search, sorted by start, track and id. */
export function phraseListView(
	project: ProjectDocument,
	versionId: string,
	roleIds: IdFilter<string>,
	trackIds: IdFilter<number>,
	search: string,
	compare: boolean
): PhraseListView {
	const version = findVersion(project, versionId);
	const kept = [...workView(project, version, roleIds, trackIds).target.phrases].sort(byStartTrackId);
	const sources = sourceIndex(project);
	const needle = search.trim().toLocaleLowerCase();
	const rows: PhraseRow[] = [];
	for (const p of kept) {
		const row = rowOf(project, version, p, sources);
		if (needle !== '') {
			const hay = (compare ? `${p.text} ${row.sourceTexts.join(' ')}` : p.text).toLocaleLowerCase();
			if (!hay.includes(needle)) continue;
		}
		rows.push(row);
	}
	return { rows, filteredCount: kept.length, total: version.phrases.length };
}

/** "{shown}", with " / {total}" while a filter or a search hides some. */
export function countText(shown: number, total: number, narrowed: boolean): string {
	return narrowed ? `${shown} / ${total}` : String(shown);
}

export function selectionLine(selected: number, shown: number): string {
	return selected > 0 ? `${selected} ${plural(selected, 'sélectionnée')}` : `${shown} ${plural(shown, 'affichée')}`;
}

/** The select-all box: clears the shown phrases when they are all selected, else adds them. */
export function toggleSelectAll(selected: readonly string[], shown: readonly string[]): string[] {
	const set = new Set(selected);
	const all = shown.length > 0 && shown.every((id) => set.has(id));
	if (all) return selected.filter((id) => !shown.includes(id));
	return [...selected, ...shown.filter((id) => !set.has(id))];
}

export const allShownSelected = (selected: readonly string[], shown: readonly string[]) =>
	shown.length > 0 && shown.every((id) => selected.includes(id));

export interface RowClick {
	id: string;
	toggle: boolean;
	range: boolean;
}

/** The selection after a click on a row; `anchor` is the last clicked row. */
export function clickSelection(selected: readonly string[], shown: readonly string[], anchor: string | null, click: RowClick): string[] {
	if (click.range && anchor !== null) {
		const a = shown.indexOf(anchor);
		const b = shown.indexOf(click.id);
		if (a >= 0 && b >= 0) return shown.slice(Math.min(a, b), Math.max(a, b) + 1);
	}
	if (click.toggle) return selected.includes(click.id) ? selected.filter((id) => id !== click.id) : [...selected, click.id];
	return [click.id];
}

export interface EmptyState {
	title: string;
	text: string;
	action: string;
}

/** What the list says when no row is shown. */
export function emptyState(searched: boolean, filter: { kind: 'role' | 'track'; set: boolean }): EmptyState {
	if (searched) return { title: 'Aucun résultat', text: 'Essayez un autre mot.', action: 'Effacer la recherche' };
	if (filter.set) {
		const role = filter.kind === 'role';
		return {
			title: 'Aucune réplique',
			text: `${role ? 'Aucune réplique pour les rôles choisis.' : 'Aucune réplique pour les pistes choisis.'} Modifiez votre sélection pour continuer.`,
			action: role ? 'Afficher tous les rôles' : 'Afficher toutes les pistes'
		};
	}
	return { title: 'Aucune réplique', text: 'Ajoutez une réplique pour commencer.', action: '' };
}
