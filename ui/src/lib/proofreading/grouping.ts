// The rows of the corrections tab: each phrase with findings, in phrase order, with its role.
import type { CorrectionIssue } from './types';

export interface CorrectionRow {
	phraseId: string;
	roleName: string;
	roleColor: string | null;
	startTC: string;
	issues: CorrectionIssue[];
}

export const NO_ROLE = 'Sans rôle';

export function groupIssuesByPhrase(
	phrases: readonly { id: string; roleId?: string; startTC?: string }[],
	roles: readonly { id: string; name: string; color?: string }[],
	results: ReadonlyMap<string, readonly CorrectionIssue[]>
): CorrectionRow[] {
	const byId = new Map(roles.map((r) => [r.id, r]));
	const rows: CorrectionRow[] = [];
	for (const p of phrases) {
		const issues = results.get(p.id);
		if (!issues || issues.length === 0) continue;
		const role = p.roleId ? byId.get(p.roleId) : undefined;
		rows.push({ phraseId: p.id, roleName: role ? role.name : NO_ROLE, roleColor: role?.color ?? null, startTC: p.startTC ?? '', issues: [...issues] });
	}
	return rows;
}
