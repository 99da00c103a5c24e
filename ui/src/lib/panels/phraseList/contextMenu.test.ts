import { describe, expect, it } from 'vitest';
import { phraseMenu, type MenuContext, type MenuItem } from './contextMenu';

const base: MenuContext = {
	phraseId: 'a',
	selection: ['a'],
	readOnly: false,
	lockedBy: () => null,
	mergeAllowed: true,
	allStyled: () => false,
	canChangeRole: true
};

const flat = (items: MenuItem[]): string[] =>
	items.flatMap((i) => {
		if (i.type === 'separator') return ['—'];
		if (i.type === 'group') return [`${i.label}:`, ...flat(i.items)];
		return [`${i.label}${i.disabled ? ' [off]' : ''}${i.type === 'check' && i.checked ? ' [x]' : ''}`];
	});

describe('the phrase row context menu', () => {
	it.each([
		{
			name: 'one phrase',
			ctx: base,
			want: ['Éditer la réplique', '—', 'Changer le rôle', 'Style du texte:', 'Gras', 'Souligné', 'Italique', '—', 'Supprimer']
		},
		{
			name: 'three selected, merge refused, all bold',
			ctx: { ...base, selection: ['a', 'b', 'c'], mergeAllowed: false, allStyled: (_: readonly string[], s: string) => s === 'bold' },
			want: [
				'Supprimer 3 répliques',
				'Changer le rôle (3 répliques)',
				'Fusionner les répliques (3) [off]',
				'Style du texte:',
				'Gras [x]',
				'Souligné',
				'Italique',
				'—',
				'Éditer la réplique',
				'—',
				'Supprimer'
			]
		},
		{
			name: 'a phrase another collaborator edits',
			ctx: { ...base, lockedBy: () => 'Léa', canChangeRole: false },
			want: ['Éditer la réplique', '—', 'Style du texte:', 'Gras (Léa édite) [off]', 'Souligné (Léa édite) [off]', 'Italique (Léa édite) [off]', '—', 'Supprimer (Léa édite) [off]']
		},
		{
			name: 'a read-only project',
			ctx: { ...base, readOnly: true, canChangeRole: false },
			want: ['Éditer la réplique', '—', 'Style du texte:', 'Gras [off]', 'Souligné [off]', 'Italique [off]', '—', 'Supprimer [off]']
		}
	])('$name', ({ ctx, want }) => {
		expect(flat(phraseMenu(ctx))).toEqual(want);
	});
});
