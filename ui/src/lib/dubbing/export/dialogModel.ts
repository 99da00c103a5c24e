// The dub export dialog's texts and rules, apart from its markup: file names shown, what the
// footer announces, when "Exporter" is allowed and what the toast says at the end.
import { exportBaseName, fileNameFromTyped } from '../../export/names';
import { frenchDurationText } from '../../text';
import { bitrateText, estimateAudioBytes, estimateDubVideoKbps, estimateFamily, estimateVideoBytes, sizeText } from './estimates';
import { effectiveCodec } from './jobs';
import type { DubCategory, DubExportOptions, DubExportSource, DubJob, DubQuality, SecondsRange } from './types';

export const DUB_CATEGORIES: { id: DubCategory; label: string; description: string }[] = [
	{ id: 'video', label: 'Vidéo', description: 'Le film avec vos voix, en MP4 prêt à partager' },
	{ id: 'audio', label: 'Audio', description: 'Voix seules ou mix complet, en WAV, BWF ou MP3' },
	{ id: 'stems', label: 'Pistes par rôle', description: 'Un fichier par rôle, calé au timecode, pour votre logiciel audio' }
];

export const QUALITY_CARDS: { id: DubQuality; label: string; hint: string }[] = [
	{ id: 'low', label: 'Rapide', hint: 'Partage rapide, fichier léger.' },
	{ id: 'medium', label: 'Équilibrée', hint: 'Bon compromis poids / finesse.' },
	{ id: 'high', label: 'Haute', hint: 'Plus de détails, plus lourd. Recommandée.' },
	{ id: 'ultra', label: 'Maximale', hint: 'Qualité maximale, fichier très lourd.' }
];

export const BUSY_TEXT = 'Un export du doublage est déjà en cours. Attendez sa fin ou annulez-le pour en lancer un autre.';

/** The note under a mix: what the base holds. */
export function baseNote(hasMe: boolean): string {
	return hasMe
		? 'Base : piste sans voix (M&E). Le résultat ne contient que les voix doublées.'
		: "Base : version originale. Les voix originales et doublées s'entendront ensemble. Séparez les voix (onglet Audio) pour n'avoir que les voix doublées.";
}

/** The typed base name made one file-name component, else the project's slug with "-doublage". */
export function dubBaseName(typed: string | undefined, projectName: string): string {
	return fileNameFromTyped(typed) ?? defaultDubBaseName(projectName);
}

export function defaultDubBaseName(projectName: string): string {
	return `${exportBaseName({ metadata: { name: projectName } })}-doublage`;
}

const ext = (o: DubExportOptions) => (o.audioFormat === 'mp3' ? 'mp3' : 'wav');

/** What follows the base name in the output section. */
export function dubExtensionLabel(o: DubExportOptions, ranged: boolean): string {
	const plage = ranged ? '-plage' : '';
	if (o.category === 'video') return `${plage}.mp4`;
	if (o.category === 'stems') return `-‹rôle›${plage}.${ext(o)}`;
	if (o.audioContent === 'takes') return `-‹rôle›-r‹n›-p‹k›.${ext(o)}`;
	return `-${o.audioContent === 'mix' ? 'mix' : 'voix'}${plage}.${ext(o)}`;
}

export function rolesHint(o: DubExportOptions): string {
	if (o.category === 'audio' && o.audioContent === 'takes') return 'Toutes les prises des rôles cochés seront exportées.';
	if (o.category === 'stems') return 'Un fichier par rôle coché.';
	return 'Seules les prises encerclées des rôles cochés entrent dans le mix.';
}

/** A video without sound needs no role or take. */
export const silentVideo = (o: DubExportOptions) => o.category === 'video' && o.videoAudio === 'none';

/** Whether each takes file goes on its own. */
export const perTake = (o: DubExportOptions) => o.category === 'audio' && o.audioContent === 'takes';

export interface FooterInput {
	options: DubExportOptions;
	source: DubExportSource;
	jobs: readonly DubJob[];
	range: SecondsRange | null;
	hevcAvailable: boolean;
	checkedRoleCount: number;
}

/** The video bitrate the export counts on: the typed one, else the quality's at this definition. */
export function videoKbps(o: DubExportOptions, source: DubExportSource, hevcAvailable: boolean, quality: DubQuality = o.quality): number {
	if (o.videoBitrateKbps !== null) return o.videoBitrateKbps;
	return estimateDubVideoKbps(source.width, source.height, source.fps, quality, estimateFamily(o.codec, hevcAvailable));
}

/**
 * The bitrate each quality card announces. Below a definition the estimate sits at its floor
 * for several qualities, which would all read the same figure: those cards then say that the
 * figure is the floor, and when all four coincide one note says it instead of four equal tags.
 */
export function qualityBitrateTags(
	o: DubExportOptions,
	source: DubExportSource,
	hevcAvailable: boolean
): { tags: Record<DubQuality, string | null>; note: string | null } {
	const kbps = Object.fromEntries(
		QUALITY_CARDS.map((q) => [q.id, videoKbps({ ...o, videoBitrateKbps: null }, source, hevcAvailable, q.id)])
	) as Record<DubQuality, number>;
	const values = QUALITY_CARDS.map((q) => kbps[q.id]);
	if (values.every((v) => v === values[0])) {
		const none = Object.fromEntries(QUALITY_CARDS.map((q) => [q.id, null])) as Record<DubQuality, null>;
		return {
			tags: none,
			note: `À cette définition, les quatre qualités visent le même débit minimal (${bitrateText(values[0])}) : la qualité choisie règle la finesse de l'image, pas le poids.`
		};
	}
	const tags = Object.fromEntries(
		QUALITY_CARDS.map((q) => {
			const shared = values.filter((v) => v === kbps[q.id]).length > 1;
			return [q.id, `${bitrateText(kbps[q.id])}${shared ? ' (minimum)' : ''}`];
		})
	) as Record<DubQuality, string>;
	return { tags, note: null };
}

/** The takes the jobs carry: one per file for single takes, else those mixed in. */
function exportedTakeCount(o: DubExportOptions, jobs: readonly DubJob[]): number {
	if (perTake(o)) return jobs.length;
	if (o.category === 'stems') return jobs.reduce((n, j) => n + j.config.takes.length, 0);
	return jobs[0]?.config.takes.length ?? 0;
}

/** "Poids estimé : ≈ 58 Mo · 3 prises · 2 rôles · 1 min 00 s" and its parts. */
export function dubFooter(f: FooterInput): { size: string | null; details: string } {
	const { options: o, source, jobs, range } = f;
	const duration = range ? Math.max(0, range.endSec - range.startSec) : source.durationSec;
	let bytes: number | null = null;
	if (o.category === 'video') {
		if (jobs.length > 0) {
			bytes = estimateVideoBytes({
				options: o,
				codec: effectiveCodec(o.codec, range),
				videoKbps: videoKbps(o, source, f.hevcAvailable),
				durationSec: duration,
				sourceBytes: source.sourceBytes,
				sourceDurationSec: source.durationSec
			});
		}
	} else if (jobs.length > 0) {
		bytes = estimateAudioBytes(jobs, o);
	}
	const size = bytes === null ? null : `Poids estimé : ${sizeText(bytes)}${jobs.length > 1 ? ` pour ${jobs.length} fichiers` : ''}`;
	if (silentVideo(o)) return { size, details: `Sans audio · ${frenchDurationText(duration)}` };
	const n = exportedTakeCount(o, jobs);
	const m = f.checkedRoleCount;
	return { size, details: `· ${n} ${n > 1 ? 'prises' : 'prise'} · ${m} ${m > 1 ? 'rôles' : 'rôle'} · ${frenchDurationText(duration)}` };
}

export interface ExportGate {
	checking: boolean;
	hasSource: boolean;
	sourceError: boolean;
	running: boolean;
	jobs: readonly DubJob[];
	options: DubExportOptions;
	checkedRoleCount: number;
	/** Takes (circled, or any for single takes) among the checked roles. */
	takesInCheckedRoles: number;
}

export function canStartDubExport(g: ExportGate): boolean {
	if (g.checking || !g.hasSource || g.sourceError || g.running || g.jobs.length === 0) return false;
	if (silentVideo(g.options)) return true;
	return g.checkedRoleCount > 0 && g.takesInCheckedRoles > 0;
}

/** The toast's last line after a successful export. */
export function dubSuccessText(kind: DubCategory, files: number): string {
	if (kind === 'video') return 'Votre vidéo doublée est prête.';
	if (kind === 'stems') return files > 1 ? `${files} pistes sont prêtes.` : 'Votre piste est prête.';
	return 'Votre fichier audio est prêt.';
}
