// The "Cachets" section's figures and its rate fields: what a typed rate means, and the table
// of every role with its characters, lines, rate and fee.
import type { ProjectDocument } from '../../document/types';
import { roleCounts, roleFee, roleRate } from '../writers/billing';
import { rolesInOrder } from '../writers/common';

export type RateInput = { kind: 'clear' } | { kind: 'value'; value: number } | { kind: 'invalid' };

/** A typed rate: "2,5" is 2.5 (to the cent), empty clears, negative or not a number is refused. */
export function parseRate(text: string): RateInput {
	const t = (text ?? '').trim().replace(',', '.');
	if (t === '') return { kind: 'clear' };
	const v = Number(t);
	if (!Number.isFinite(v) || v < 0) return { kind: 'invalid' };
	return { kind: 'value', value: Math.round(v * 100) / 100 };
}

/** A rate with a decimal comma; empty without one. */
export function rateText(rate: number | undefined | null): string {
	return typeof rate === 'number' && Number.isFinite(rate) ? String(rate).replace('.', ',') : '';
}

const euros = new Intl.NumberFormat('fr-FR', { style: 'currency', currency: 'EUR' });
export const formatEuros = (n: number) => euros.format(n);

export interface BillingRow {
	roleId: string;
	name: string;
	performer: string;
	color: string;
	chars: number;
	lines: number;
	ownRate: number | undefined;
	fee: number | undefined;
}

export interface BillingTable {
	rows: BillingRow[];
	totalLines: number;
	totalFee: number | undefined;
	partial: boolean;
}

/** Every role in its order, with the rates being typed (`draft`) taking the place of stored ones. */
export function billingTable(project: ProjectDocument, draft: { project?: string; roles?: Record<string, string> } = {}): BillingTable {
	const counts = roleCounts(project);
	const projectRate = (() => {
		if (draft.project === undefined) return project.billing?.defaultLineRate;
		const p = parseRate(draft.project);
		return p.kind === 'value' ? p.value : p.kind === 'clear' ? undefined : project.billing?.defaultLineRate;
	})();
	const view: ProjectDocument = { ...project, billing: { ...(project.billing ?? {}), defaultLineRate: projectRate } };
	const rows = rolesInOrder(project).map((role) => {
		let own = role.lineRate;
		const typed = draft.roles?.[role.id];
		if (typed !== undefined) {
			const p = parseRate(typed);
			own = p.kind === 'value' ? p.value : p.kind === 'clear' ? undefined : own;
		}
		const c = counts.get(role.id) ?? { chars: 0, lines: 0 };
		const rate = roleRate({ ...role, lineRate: own }, view);
		return {
			roleId: role.id,
			name: role.name ?? '',
			performer: typeof role.performer === 'string' ? role.performer.trim() : '',
			color: role.color ?? '',
			chars: c.chars,
			lines: c.lines,
			ownRate: own,
			fee: roleFee(c.lines, rate)
		};
	});
	const fees = rows.filter((r) => r.fee !== undefined);
	return {
		rows,
		totalLines: rows.reduce((s, r) => s + r.lines, 0),
		totalFee: fees.length ? fees.reduce((s, r) => s + r.fee!, 0) : undefined,
		partial: rows.some((r) => r.lines > 0 && r.fee === undefined)
	};
}
