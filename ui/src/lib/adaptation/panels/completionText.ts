// The words of the completion meter and its details, by which filter is set.
import type { Completion, IdFilter } from '../workFilter';

export type FilterScope = 'tracks' | 'roles' | 'none';

/** A track filter wins over a role filter; neither means the whole version. */
export function filterScope(roleIds: IdFilter<string>, trackIds: IdFilter<number>): FilterScope {
	if (trackIds !== null) return 'tracks';
	return roleIds !== null ? 'roles' : 'none';
}

export const summaryLabel = (scope: FilterScope) =>
	scope === 'tracks' ? 'Pistes choisies' : scope === 'roles' ? 'Rôles choisis' : 'Adaptation';

export const detailTitle = (scope: FilterScope) =>
	scope === 'tracks' ? 'Complétion des pistes choisies' : scope === 'roles' ? 'Complétion des rôles choisis' : 'Complétion de la version';

export const meterValueText = (c: Completion) => `${c.written} textes renseignés sur ${c.total}, ${c.validated} répliques validées`;

export const wholeVersionLine = (c: Completion) => `Version entière : ${c.percent} % · ${c.written}/${c.total} textes renseignés.`;

/** The detail figures in their order; "Adaptations à créer" only when some are missing. */
export function detailFigures(c: Completion): { label: string; value: string }[] {
	const rows = [
		{ label: 'Textes renseignés', value: `${c.written} / ${c.total}` },
		{ label: 'Répliques validées', value: String(c.validated) },
		{ label: 'Textes à écrire', value: String(c.remaining) },
		{ label: 'Sources à revérifier', value: String(c.review) }
	];
	if (c.missing > 0) rows.push({ label: 'Adaptations à créer', value: String(c.missing) });
	return rows;
}
