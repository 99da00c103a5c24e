// Edits of the project's own signs.
import { isBuiltInSignCode } from '../document/signs';
import { edit, getProject } from './project';

export function addCustomSign(code: string, label?: string): boolean {
	const c = typeof code === 'string' ? code.trim() : '';
	if (!c || isBuiltInSignCode(c)) return false;
	return edit('Signe personnalisé ajouté', (doc) => {
		const signs = doc.customSigns ?? [];
		if (signs.some((s) => s.code === c)) return null;
		const l = typeof label === 'string' ? label.trim() : '';
		return { ...doc, customSigns: [...signs, l ? { code: c, label: l } : { code: c }] };
	});
}

export function removeCustomSign(code: string): boolean {
	return edit('Signe personnalisé supprimé', (doc) => {
		const signs = doc.customSigns ?? [];
		return signs.some((s) => s.code === code) ? { ...doc, customSigns: signs.filter((s) => s.code !== code) } : null;
	});
}

export type RenameSignResult = { ok: true } | { ok: false; reason: 'invalid' | 'not-found' | 'collision' };

export function renameCustomSign(oldCode: string, newCode: string, label?: string): RenameSignResult {
	const next = typeof newCode === 'string' ? newCode.trim() : '';
	if (!next) return { ok: false, reason: 'invalid' };
	const doc = getProject();
	const signs = doc?.customSigns ?? [];
	const sign = signs.find((s) => s.code === oldCode);
	if (!doc || !sign) return { ok: false, reason: 'not-found' };
	if (next !== oldCode && (isBuiltInSignCode(next) || signs.some((s) => s.code === next))) return { ok: false, reason: 'collision' };
	const l = typeof label === 'string' ? label.trim() : sign.label;
	edit('Signe personnalisé renommé', (d) => {
		const renamed = l ? { code: next, label: l } : { code: next };
		if (renamed.code === sign.code && renamed.label === sign.label) return null;
		return { ...d, customSigns: (d.customSigns ?? []).map((s) => (s.code === oldCode ? renamed : s)) };
	});
	return { ok: true };
}
