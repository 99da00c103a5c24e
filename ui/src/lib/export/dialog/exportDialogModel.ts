// The export dialog's fixed choices and the rules behind its texts: categories, scope hints,
// the expected output file for the conflict check and the footer's counts.
import type { ProjectDocument } from '../../document/types';
import { countExportPhrases } from './scopeCount';
import { feeStatement } from '../writers/billing';
import { estimateExportBytes, formatEstimatedSize } from '../engine/estimates';
import { loopSpans } from '../engine/plan';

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
export const NO_SUBTITLE_PHRASE = 'Aucune réplique à exporter : aucun fichier ne sera écrit pour cette portée.';

export function documentFooter(project: ProjectDocument, category: Category, scope: Parameters<typeof countExportPhrases>[1]): string | null {
	if (category === 'srt') {
		const n = countExportPhrases(project, scope).phrases;
		// Nothing would be written: said before the export rather than after it.
		if (n === 0) return NO_SUBTITLE_PHRASE;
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

/** The encoders in the order the automatic choice prefers them, with their long and short names. */
export const ENCODERS: ReadonlyArray<{ id: 'videotoolbox' | 'nvenc' | 'amf' | 'qsv' | 'software'; label: string; short: string }> = [
	{ id: 'videotoolbox', label: 'Apple VideoToolbox', short: 'VideoToolbox' },
	{ id: 'nvenc', label: 'NVIDIA NVENC', short: 'NVENC' },
	{ id: 'amf', label: 'AMD AMF', short: 'AMF' },
	{ id: 'qsv', label: 'Intel Quick Sync', short: 'Quick Sync' },
	{ id: 'software', label: 'Logiciel (CPU)', short: 'CPU' }
];

/**
 * The encoder list: every encoder until the detection has answered, then only the available
 * ones ("Auto" alone when none is); "Auto" names the best available one.
 */
export function encoderChoices(detected: Partial<Record<string, boolean>> | null): { options: { id: string; label: string }[]; best: string | null } {
	const available = detected ? ENCODERS.filter((e) => detected[e.id] === true) : ENCODERS;
	const best = detected ? (available[0]?.short ?? null) : null;
	return { options: [{ id: 'auto', label: best ? `Auto (${best})` : 'Auto' }, ...available.map((e) => ({ id: e.id, label: e.label }))], best };
}

/** The stored choice when it is still offered, else "auto". */
export function effectiveEncoder(choice: unknown, detected: Partial<Record<string, boolean>> | null): string {
	const id = typeof choice === 'string' ? choice : 'auto';
	return encoderChoices(detected).options.some((o) => o.id === id) ? id : 'auto';
}

/** The exported duration and file count of a video export's scope; null when nothing is exported. */
function exportedSpan(
	project: ProjectDocument,
	o: { exportMode: string; selectedLoopIds: readonly string[]; loopPreRollSec?: unknown; loopPostRollSec?: unknown; inPoint: number; outPoint: number }
): { seconds: number; files: number } | null {
	const D = project.video?.source?.duration || project.timeline?.totalDuration || 0;
	if (o.exportMode === 'loops') {
		const spans = loopSpans(project.loops ?? [], D, o.selectedLoopIds, o.loopPreRollSec, o.loopPostRollSec).filter((s) => s.outPoint > s.inPoint);
		const seconds = spans.reduce((s, x) => s + x.outPoint - x.inPoint, 0);
		return spans.length && seconds > 0 ? { seconds, files: spans.length } : null;
	}
	const seconds = o.exportMode === 'range' ? o.outPoint - o.inPoint : D;
	return seconds > 0 ? { seconds, files: 1 } : null;
}

/** "Poids estimé : ≈ 42 Mo" (" pour 3 fichiers" per loop), null without anything to export. */
export function videoEstimateText(
	project: ProjectDocument,
	o: Parameters<typeof exportedSpan>[1] & { format: string; quality: string; fps: number; bitrateKbps?: number | null }
): string | null {
	const span = exportedSpan(project, o);
	if (!span) return null;
	const dims = project.video?.source?.dimensions;
	const bytes = estimateExportBytes({
		format: o.format,
		quality: o.quality,
		fps: o.fps,
		sourceWidth: dims?.width,
		sourceHeight: dims?.height,
		manualBitrateKbps: o.bitrateKbps ?? null,
		durationSec: span.seconds
	});
	if (bytes === null) return null;
	return `Poids estimé : ${formatEstimatedSize(bytes)}${o.exportMode === 'loops' ? ` pour ${span.files} fichiers` : ''}`;
}

/** The tooltip of the video estimate. */
export const VIDEO_ESTIMATE_TOOLTIP =
	'Estimation basée sur la durée, la qualité et la cadence. Le poids final dépend du contenu de la vidéo. Saisissez un bitrate manuel dans les options avancées pour un poids exact.';

const thousands = (n: number) => Math.round(n).toLocaleString('fr-FR');

/** "Image de ≈ 12 000 × 240 px" (" · découpée en 2 fichiers" when tiled). */
export function imageEstimateText(size: { width: number; height: number; tileCount: number }): string {
	return `Image de ≈ ${thousands(size.width)} × ${thousands(size.height)} px${size.tileCount > 1 ? ` · découpée en ${size.tileCount} fichiers` : ''}`;
}

/** The "Version à exporter" choices: the VO, then each version; none without an adaptation. */
export function bandVersionChoices(project: ProjectDocument, languageName: (tag: string) => string): { id: string; label: string }[] {
	const versions = project.adaptation?.versions ?? [];
	if (!versions.length) return [];
	const source = project.adaptation?.sourceLanguage;
	return [
		{ id: 'source', label: source ? `VO · ${languageName(source)}` : 'VO' },
		...versions.map((v) => ({ id: v.id, label: `${v.language.toUpperCase()} · ${v.name}` }))
	];
}

/** The categories without a version choice: the sound and the actors' documents. */
export const VERSIONLESS: ReadonlySet<Category> = new Set(['audio', 'roles']);
