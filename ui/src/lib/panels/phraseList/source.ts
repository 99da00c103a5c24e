// Where the phrase list reads and writes: the open project, or a language version through the
// adaptation workspace's editing port.
import { derived, get, type Readable } from 'svelte/store';
import { applyStyle, formattingSummary, isFullyStyled } from '../../document/segments';
import type { Phrase, StyleName } from '../../document/types';
import { bandSelection } from '../../band/selection';
import { phrases as projectPhrases, readOnly as projectReadOnly } from '../../state/project';
import { deletePhrase, deletePhrases } from '../../state/phraseCreateOps';
import { mergePhrases, phraseMergeEligibility } from '../../state/phraseCutOps';
import { setPhrasesFormat } from '../../state/phraseTextOps';
import { selectPhrase } from '../../state/navigation';
import type { EditingPort } from '../ports';
import { panelPorts } from '../ports';
import { errorText } from '../../text';

export interface PhraseListSource {
	phrases: Readable<Phrase[]>;
	selection: Readable<ReadonlySet<string>>;
	setSelection(ids: readonly string[]): void;
	/** Makes the phrase the one edited (the inspector's). */
	editPhrase(id: string): void;
	readOnly(): boolean;
	remove(ids: readonly string[]): void;
	setStyle(ids: readonly string[], style: StyleName, value: boolean): void;
	allStyled(ids: readonly string[], style: StyleName): boolean;
	/** null when merging is not offered here. */
	mergeCheck(ids: readonly string[]): { ok: true } | { ok: false; reason: string } | null;
	merge(ids: readonly string[]): string | null;
}

function styledAll(list: readonly Phrase[], ids: readonly string[], style: StyleName): boolean {
	const set = new Set(ids);
	const chosen = list.filter((p) => set.has(p.id));
	return chosen.length > 0 && chosen.every((p) => isFullyStyled(p, style));
}

export function projectSource(): PhraseListSource {
	return {
		phrases: projectPhrases,
		selection: derived(bandSelection, (s) => s.phraseIds),
		setSelection(ids) {
			const current = get(bandSelection);
			bandSelection.set({ phraseIds: ids, bookmarkIds: [], loopIds: ids.length ? [] : current.loopIds });
			if (ids.length === 1) selectPhrase(ids[0]);
		},
		editPhrase(id) {
			selectPhrase(id);
		},
		readOnly: () => projectReadOnly(),
		remove(ids) {
			if (ids.length === 1) deletePhrase(ids[0]);
			else deletePhrases(ids);
		},
		setStyle: (ids, style, value) => void setPhrasesFormat(ids, style, value),
		allStyled: (ids, style) => styledAll(get(projectPhrases), ids, style),
		mergeCheck: (ids) => phraseMergeEligibility(ids),
		merge(ids) {
			const r = mergePhrases(ids);
			if (!r.ok) {
				panelPorts.notices.info(r.reason);
				return null;
			}
			return r.phraseId;
		}
	};
}

/** Merging, adding and role changes through the port go to the workspace's own handlers. */
export function portSource(port: EditingPort): PhraseListSource {
	const commit = (change: Parameters<EditingPort['commit']>[0], label: string) => {
		try {
			port.commit(change, label);
		} catch (err) {
			panelPorts.notices.warning(errorText(err));
		}
	};
	return {
		phrases: port.phrases,
		selection: port.selection,
		setSelection: (ids) => port.select(ids),
		editPhrase: (id) => port.select([id]),
		readOnly: () => port.readOnly(),
		remove: (ids) => commit({ kind: 'replace-cues', deleteIds: [...ids], upserts: [] }, 'Supprimer les répliques'),
		setStyle(ids, style, value) {
			const set = new Set(ids);
			const upserts = port
				.read()
				.phrases.filter((p) => set.has(p.id))
				.map((p) => {
					const segments = applyStyle(p.segments ?? [], style, value);
					return { ...p, segments, formatting: formattingSummary(segments) };
				});
			if (upserts.length) commit({ kind: 'replace-cues', deleteIds: [], upserts }, 'Style du texte');
		},
		allStyled: (ids, style) => styledAll(port.read().phrases, ids, style),
		mergeCheck: () => null,
		merge: () => null
	};
}
