// The items of a phrase row's context menu, for the phrase right-clicked and the selection.
import type { StyleName } from '../../document/types';

export type MenuAction =
	| { kind: 'delete-selection' }
	| { kind: 'role-selection' }
	| { kind: 'merge-selection' }
	| { kind: 'style'; ids: string[]; style: StyleName; value: boolean }
	| { kind: 'edit' }
	| { kind: 'role-one' }
	| { kind: 'delete-one' };

export type MenuItem =
	| { type: 'item'; label: string; action: MenuAction; disabled: boolean; destructive?: boolean }
	| { type: 'check'; label: string; action: MenuAction; checked: boolean; disabled: boolean }
	| { type: 'group'; label: string; items: MenuItem[] }
	| { type: 'separator' };

export interface MenuContext {
	phraseId: string;
	selection: readonly string[];
	readOnly: boolean;
	/** Name of a collaborator editing one of the given phrases, or null. */
	lockedBy: (ids: readonly string[]) => string | null;
	mergeAllowed: boolean;
	/** Whether every given phrase has the style throughout. */
	allStyled: (ids: readonly string[], style: StyleName) => boolean;
	/** Whether the role change dialog is present. */
	canChangeRole: boolean;
}

const STYLES: Array<[StyleName, string]> = [
	['bold', 'Gras'],
	['underline', 'Souligné'],
	['italic', 'Italique']
];

export function phraseMenu(c: MenuContext): MenuItem[] {
	const many = c.selection.length > 1;
	const editState = (ids: readonly string[], label: string) => {
		const name = c.lockedBy(ids);
		return { label: name ? `${label} (${name} édite)` : label, disabled: c.readOnly || !!name };
	};
	const styleGroup = (ids: string[]): MenuItem => ({
		type: 'group',
		label: 'Style du texte',
		items: STYLES.map(([style, label]) => {
			const checked = c.allStyled(ids, style);
			return { type: 'check', ...editState(ids, label), checked, action: { kind: 'style', ids, style, value: !checked } };
		})
	});
	const items: MenuItem[] = [];
	const sel = [...c.selection];
	if (many) {
		const n = sel.length;
		items.push({ type: 'item', ...editState(sel, `Supprimer ${n} répliques`), destructive: true, action: { kind: 'delete-selection' } });
		if (c.canChangeRole) items.push({ type: 'item', ...editState(sel, `Changer le rôle (${n} répliques)`), action: { kind: 'role-selection' } });
		const merge = editState(sel, `Fusionner les répliques (${n})`);
		items.push({ type: 'item', ...merge, disabled: merge.disabled || !c.mergeAllowed, action: { kind: 'merge-selection' } });
		items.push(styleGroup(sel), { type: 'separator' });
	}
	items.push({ type: 'item', label: 'Éditer la réplique', disabled: false, action: { kind: 'edit' } }, { type: 'separator' });
	if (!many) {
		if (c.canChangeRole) items.push({ type: 'item', ...editState([c.phraseId], 'Changer le rôle'), action: { kind: 'role-one' } });
		items.push(styleGroup([c.phraseId]), { type: 'separator' });
	}
	items.push({ type: 'item', ...editState([c.phraseId], 'Supprimer'), destructive: true, action: { kind: 'delete-one' } });
	return items;
}
