// The menus of a phrase block, of a pause inside it and of a boundary between two segments:
// which items they offer, which are disabled (read-only, a lock held by someone else) and what
// each one does with the project.
import { get } from 'svelte/store';
import type { Phrase } from '$lib/document/types';
import { showNotice } from '$lib/shell/notices';
import {
	addBookmark,
	beginHistoryGroup,
	closeSegmentGap,
	endHistoryGroup,
	copiedPhrase,
	copyPhrases,
	cutPhrases,
	deletePhrases,
	duplicatePhrase,
	formatProjectTimecode,
	inlineEditTrigger,
	insertSegmentGap,
	mergePhrases,
	mergeSegments,
	pastePhrase,
	phraseMergeEligibility,
	phrasesAllFullyStyled,
	readOnly,
	selectPhrase,
	setPhrasesFormat,
	slicePhrase,
	slicePhraseAtBoundary,
	splitPhrase
} from '$lib/state/projectStore';
import { bandSelection } from '$lib/band/selection';
import type { MenuEntry, MenuItem } from './contextMenu';
import { timelinePorts } from './ports';

/** A right click on a block, a pause or a boundary (`index`: the segment before it). */
export interface PhraseMenuRequest {
	kind: 'block' | 'pause' | 'boundary';
	phrase: Phrase;
	index: number;
	x: number;
	y: number;
	time: number;
	point: { time: number; textIndex: number } | null;
}

/** The open menu's identity: one block, pause or boundary menu at a time. */
export function phraseMenuKey(r: PhraseMenuRequest): string {
	return r.kind === 'block' ? `p:${r.phrase.id}` : `${r.kind === 'pause' ? 'g' : 'a'}:${r.phrase.id}:${r.index}`;
}

export interface BlockMenuInput {
	phrase: Phrase;
	/** The band's phrase selection (the selected phrase included). */
	selection: ReadonlySet<string>;
	phrases: readonly Phrase[];
	/** Time under the pointer. */
	time: number;
	/** Where the text would be cut under the pointer, if anywhere. */
	point: { time: number; textIndex: number } | null;
	openRolePicker(): void;
	/** Runs after the menu has closed, on the next frame. */
	later(run: () => void): void;
}

/** The phrases a block's menu acts on: the selection when the block is part of one of several. */
export function menuTargets(id: string, selection: ReadonlySet<string>): string[] {
	return selection.has(id) && selection.size > 1 ? [...selection] : [id];
}

function lockSuffix(ids: readonly string[]): string {
	for (const id of ids) {
		const holder = timelinePorts.locks.heldByOther(id);
		if (holder) return ` (${holder.displayName} édite)`;
	}
	return '';
}

type Style = 'bold' | 'underline' | 'italic';

export function blockMenuItems(i: BlockMenuInput): MenuEntry[] {
	const id = i.phrase.id;
	const ids = menuTargets(id, i.selection);
	const n = ids.length;
	const ro = readOnly();
	const lock = lockSuffix(ids);
	const ownLock = lockSuffix([id]);
	// Changes to a phrase someone else holds are offered, named, and disabled.
	const change = (label: string, locked: string, extra: Partial<MenuItem>): MenuItem => ({
		label: label + locked,
		...extra,
		disabled: ro || locked !== '' || !!extra.disabled
	});
	const merge = phraseMergeEligibility(ids);
	const styles: [Style, string][] = [
		['bold', 'Gras'],
		['underline', 'Souligne'],
		['italic', 'Italique']
	];
	return [
		change('Éditer le texte', ownLock, {
			shortcut: 'editSelected',
			action: () => i.later(() => inlineEditTrigger.set(i.point ? { id, caret: i.point.textIndex } : id))
		}),
		change('Diviser ici', ownLock, { shortcut: 'sliceAtPlayhead', disabled: !i.point, action: () => void slicePhrase(id, i.time) }),
		change('Segmenter ici', ownLock, {
			shortcut: 'splitAtCaret',
			disabled: !i.point,
			action: () => i.point && void splitPhrase(id, i.point.time, i.point.textIndex)
		}),
		change(n > 1 ? `Fusionner les répliques (${n})` : 'Fusionner les répliques', lock, {
			shortcut: 'mergePhrases',
			disabled: !merge.ok,
			title: merge.ok ? undefined : merge.reason,
			action: () => {
				const r = mergePhrases(ids);
				if (!r.ok) showNotice(r.reason, 'warn');
				else selectPhrase(r.phraseId);
			}
		}),
		'separator',
		change('Couper', lock, { shortcut: 'cut', action: () => void cutPhrases(ids) }),
		{ label: 'Copier', shortcut: 'copy', action: () => void copyPhrases(ids) },
		{ label: 'Coller ici', shortcut: 'paste', disabled: ro || !get(copiedPhrase), action: () => void pastePhrase(i.time, i.phrase.trackId) },
		{ label: 'Dupliquer', shortcut: 'duplicateLine', disabled: ro, action: () => duplicateAll(ids) },
		'separator',
		change(n > 1 ? `Changer le rôle (${n} répliques)` : 'Changer le rôle', lock, {
			action: () => {
				if (n === 1) bandSelection.clear();
				selectPhrase(id);
				i.openRolePicker();
			}
		}),
		change('Style du texte', lock, {
			children: styles.map(([style, label]) => {
				const on = phrasesAllFullyStyled(ids, style);
				return { label, checked: on, disabled: ro || lock !== '', action: () => void setPhrasesFormat(ids, style, !on) };
			})
		}),
		'separator',
		{
			label: 'Ajouter un plan ici',
			shortcut: 'addBookmark',
			disabled: ro,
			action: () => void addBookmark({ timecode: i.time, timecodeString: formatProjectTimecode(i.time), label: '' })
		},
		'separator',
		change('Supprimer', lock, { shortcut: 'delete', destructive: true, action: () => void deletePhrases(ids) })
	];
}

/** Several duplicates are one step of history. */
function duplicateAll(ids: readonly string[]): void {
	beginHistoryGroup('Répliques dupliquées');
	try {
		for (const id of ids) duplicatePhrase(id);
	} finally {
		endHistoryGroup();
	}
}

/** The menu of a pause between segments `index` and `index + 1`. */
export function pauseMenuItems(id: string, index: number, os: 'macos' | 'other'): MenuEntry[] {
	const ro = readOnly();
	const lock = lockSuffix([id]);
	const off = ro || lock !== '';
	return [
		{ label: 'Diviser la réplique ici' + lock, hint: os === 'macos' ? '⌥+clic' : 'Alt+clic', disabled: off, action: () => void slicePhraseAtBoundary(id, index) },
		{ label: 'Fermer la pause' + lock, disabled: off, action: () => void closeSegmentGap(id, index) },
		{ label: 'Fusionner avec le precedent' + lock, disabled: off, action: () => void mergeSegments(id, index) }
	];
}

/** The menu of the boundary between segments `index` and `index + 1`. */
export function boundaryMenuItems(id: string, index: number): MenuEntry[] {
	const ro = readOnly();
	const lock = lockSuffix([id]);
	const off = ro || lock !== '';
	return [
		{ label: 'Insérer une pause' + lock, disabled: off, action: () => void insertSegmentGap(id, index) },
		{ label: 'Fusionner avec le precedent' + lock, disabled: off, action: () => void mergeSegments(id, index) }
	];
}
