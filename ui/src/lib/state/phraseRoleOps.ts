// Which role speaks a phrase.
import type { Phrase, ProjectDocument } from '../document/types';
import { edit, getProject, sortRoles } from './project';

function setRoles(label: string, ids: readonly string[], roleFor: (doc: ProjectDocument, p: Phrase) => string | undefined): boolean {
	const set = new Set(ids);
	return edit(label, (doc) => {
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!set.has(p.id)) return p;
			const role = roleFor(doc, p);
			if (role === undefined || role === p.roleId) return p;
			changed = true;
			return { ...p, roleId: role };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function setPhraseRole(id: string, roleId: string): boolean {
	return setRoles('Rôle de réplique changé', [id], (doc) => (doc.roles.some((r) => r.id === roleId) ? roleId : undefined));
}

export function setPhraseRoleByIndex(id: string, index: number): boolean {
	const doc = getProject();
	const role = doc ? sortRoles(doc.roles)[index] : undefined;
	return role ? setPhraseRole(id, role.id) : false;
}

function neighbourRole(doc: ProjectDocument, p: Phrase, direction: 'next' | 'prev'): string | undefined {
	const sorted = sortRoles(doc.roles);
	if (sorted.length < 2) return undefined;
	const i = sorted.findIndex((r) => r.id === p.roleId);
	const step = direction === 'prev' ? -1 : 1;
	const from = i < 0 ? (step > 0 ? -1 : 0) : i;
	return sorted[(((from + step) % sorted.length) + sorted.length) % sorted.length].id;
}

export function cyclePhraseRole(id: string, direction: 'next' | 'prev'): boolean {
	return setRoles('Rôle de réplique changé', [id], (doc, p) => neighbourRole(doc, p, direction));
}

export function cyclePhrasesRole(ids: readonly string[], direction: 'next' | 'prev'): boolean {
	return setRoles('Rôle de plusieurs répliques changé', ids, (doc, p) => neighbourRole(doc, p, direction));
}

export function setPhrasesRole(ids: readonly string[], roleId: string): boolean {
	return setRoles('Rôle de plusieurs répliques changé', ids, (doc) => (doc.roles.some((r) => r.id === roleId) ? roleId : undefined));
}
