// The export dialog's fixed choices and the rules behind its texts: categories, scope hints,
// the expected output file for the conflict check and the footer's counts.
import type { ProjectDocument } from '../../document/types';
import { countExportPhrases } from './scopeCount';
import { feeStatement } from '../writers/billing';

export type Category = 'video' | 'audio' | 'image' | 'srt' | 'rtf' | 'detx' | 'roles';

export const CATEGORIES: ReadonlyArray<{ id: Category; label: string; description: string }> = [
	{ id: 'video', label: 'Vidéo', description: 'Un MP4 avec la bande incrustée, prêt à partager' },
	{ id: 'audio', label: 'Audio', description: 'La piste lue seule, en WAV ou MP3' },
	{ id: 'image', label: 'Image', description: 'La bande seule en PNG' },
	{ id: 'srt', label: 'Sous-titres', description: 'Fichiers SRT ou ASS stylé' },
	{ id: 'rtf', label: 'Croisillé', description: 'Document RTF ou PDF imprimable' },
	{ id: 'detx', label: 'Cappella', description: 'Fichier .detx pour Cappella et outils pro' },
	{ id: 'roles', label: 'Comédiens', description: 'Cachets et timecodes des répliques, en PDF' }
];

export const isCategory = (v: unknown): v is Category => CATEGORIES.some((c) => c.id === v);

export type ScopeMode = 'whole' | 'loops' | 'range';

export const DEFAULT_SCOPE_HINTS: Record<ScopeMode, string> = {
	whole: 'Toute la vidéo, du début à la fin, en un seul fichier.',
	loops: 'Un fichier par boucle cochée.',
	range: 'Seulement la zone sélectionnée ci-dessous.'
};

/** The scope section's text and hints per category (video keeps the defaults). */
export const SCOPE_TEXTS: Partial<Record<Category, { description: string; hints: Record<ScopeMode, string> }>> = {
	audio: {
		description: "Quelle partie de l'audio exporter.",
		hints: { whole: 'Tout le projet, en un seul fichier.', loops: 'Un fichier par boucle cochée.', range: "Seulement l'audio de la plage sélectionnée." }
	},
	srt: {
		description: 'Quelles répliques exporter.',
		hints: {
			whole: 'Toutes les répliques, en un seul fichier.',
			loops: 'Un fichier par boucle cochée.',
			range: 'Seulement les répliques de la plage sélectionnée.'
		}
	},
	rtf: {
		description: 'Quelles boucles et répliques inclure.',
		hints: {
			whole: 'Tout le projet, un seul document.',
			loops: 'Seulement les boucles cochées, un seul document.',
			range: 'Seulement les boucles et répliques de la plage sélectionnée, un seul document.'
		}
	}
};

export interface DialogChoices {
	category: Category;
	exportMode: string;
	audioFormat: string;
	subtitleFormat: string;
	croisilleFormat: string;
	rolesDoc: string;
	repliquesSplit: string;
}

/** The extension label beside the name field. */
export function extensionLabel(c: DialogChoices): string {
	const range = c.exportMode === 'range' ? '-plage' : '';
	switch (c.category) {
		case 'video':
			return `${range}.mp4`;
		case 'audio':
			return `${range}.${c.audioFormat}`;
		case 'image':
			return '-bande-rezeru.png';
		case 'srt':
			return `${range}.${c.subtitleFormat}`;
		case 'rtf':
			return `.${c.croisilleFormat}`;
		case 'detx':
			return '.detx';
		case 'roles':
			return c.rolesDoc === 'repliques' ? (c.repliquesSplit === 'single' ? '-repliques.pdf' : '-repliques-….pdf') : '-cachets.pdf';
	}
}

/** The one file an export is sure to write, checked before starting; null when it writes several. */
export function expectedFileName(c: DialogChoices, base: string): string | null {
	const loops = c.exportMode === 'loops';
	switch (c.category) {
		case 'video':
		case 'audio':
		case 'srt':
			return loops ? null : base + extensionLabel(c);
		case 'image':
		case 'rtf':
		case 'detx':
			return base + extensionLabel(c);
		case 'roles':
			if (c.rolesDoc !== 'repliques') return `${base}-cachets.pdf`;
			return c.repliquesSplit === 'single' ? `${base}-repliques.pdf` : null;
	}
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The footer's count for the document categories. */
export function documentFooter(project: ProjectDocument, category: Category, scope: Parameters<typeof countExportPhrases>[1]): string | null {
	if (category === 'srt') {
		const n = countExportPhrases(project, scope).phrases;
		return n === 1 ? '1 réplique sera exportée' : `${n} répliques seront exportées`;
	}
	if (category === 'rtf' || category === 'detx') {
		const c = category === 'detx' ? countExportPhrases(project, { exportMode: 'all' }) : countExportPhrases(project, scope);
		return `${plural(c.phrases, 'réplique', 'répliques')} · ${plural(c.roles, 'rôle', 'rôles')}`;
	}
	if (category === 'roles') {
		const st = feeStatement(project);
		const roles = st.groups.reduce((s, g) => s + g.roles.length, 0);
		if (!roles) return 'Aucun rôle avec des répliques';
		const actors = st.groups.filter((g) => g.performer).length;
		return `${plural(roles, 'rôle', 'rôles')} · ${plural(actors, 'comédien', 'comédiens')}`;
	}
	return null;
}
