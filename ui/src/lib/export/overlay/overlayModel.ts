// What the editor's export overlay shows, as pure functions of the export stores.
import { baseName, minutesSeconds } from '../../text';
import type { ExportProgress } from './exportStores';

export const QUALITY_LABELS: Record<string, string> = { low: '720p', medium: '1080p', high: '1080p HQ', ultra: '4K' };
export const FORMAT_LABELS: Record<string, string> = { '16:9': '16∶9', '9:16': '9∶16', '1:1': '1∶1', original: 'Original' };

export function exportPercent(p: ExportProgress): number {
	const v = p.kind === 'image' ? (p.prerenderTiles > 0 ? (p.prerenderTile / p.prerenderTiles) * 100 : 0) : p.totalFrames > 0 ? (p.currentFrame / p.totalFrames) * 100 : 0;
	return Math.min(100, v);
}

function isPrerenderingVideo(p: ExportProgress, running: boolean): boolean {
	if (!running || p.kind !== 'video') return false;
	return (p.totalFrames > 0 && p.currentFrame === 0) || (p.totalChunks > 1 && p.prerenderTile < p.prerenderTiles);
}

function isStartingEncoder(p: ExportProgress, running: boolean): boolean {
	return isPrerenderingVideo(p, running) && p.prerenderTiles > 0 && p.prerenderTile >= p.prerenderTiles;
}

export function stepLabel(p: ExportProgress, running: boolean): string {
	if (p.kind === 'image') return 'Rendu de la bande rythmo';
	if (p.kind === 'audio') return "Encodage de l'audio";
	if (p.isDownscaling) return 'Pré-optimisation de la bande';
	if (p.isFinalizing) return 'Assemblage du fichier final';
	if (isStartingEncoder(p, running)) return "Initialisation de l'encodage";
	const base = isPrerenderingVideo(p, running) ? 'Pré-rendu de la bande' : 'Encodage de la vidéo';
	return p.totalChunks > 1 ? `${base} (${p.currentChunk}/${p.totalChunks})` : base;
}

export function headerLine(p: ExportProgress, o: { audioFormat: string; quality: string; format: string; fps: number }): string {
	let head: string;
	if (p.kind === 'image') head = 'Rendu de la bande rythmo';
	else if (p.kind === 'audio') head = `Export audio · ${o.audioFormat.toUpperCase()}`;
	else head = `Export vidéo · ${QUALITY_LABELS[o.quality] ?? o.quality} · ${FORMAT_LABELS[o.format] ?? o.format} · ${o.fps} fps`;
	const details: string[] = [];
	if (p.totalFiles > 1) details.push(`fichier ${p.currentFile}/${p.totalFiles}`);
	if (p.currentLoopLabel) details.push(`boucle ${p.currentLoopLabel}`);
	return details.length ? `${head} · ${details.join(' · ')}` : head;
}


export function counterText(p: ExportProgress, running: boolean): string | null {
	if (isStartingEncoder(p, running) || p.isFinalizing || p.isDownscaling) return null;
	if (p.prerenderTiles > 0 && (p.kind === 'image' || isPrerenderingVideo(p, running))) return `tuile ${p.prerenderTile} / ${p.prerenderTiles}`;
	if (p.kind === 'audio') return `${minutesSeconds(p.currentFrame / 1000)} / ${minutesSeconds(p.totalFrames / 1000)}`;
	const f = new Intl.NumberFormat('fr-FR');
	return `frame ${f.format(p.currentFrame)} / ${f.format(p.totalFrames)}`;
}

/** The bar: null while indeterminate, else its fill in percent. */
export function barFill(p: ExportProgress, running: boolean): number | null {
	if (isStartingEncoder(p, running) || p.isFinalizing || (p.kind === 'audio' && p.totalFrames <= 0)) return null;
	if (p.isDownscaling) return Math.round(p.downscaleRatio * 100);
	if (p.prerenderTiles > 0 && (p.kind === 'image' || isPrerenderingVideo(p, running))) return Math.round((p.prerenderTile / p.prerenderTiles) * 100);
	return Math.round(exportPercent(p));
}

/** Seconds left, or null while unknown (not running, 1 % or less, or the first 3 s). */
export function remainingSec(percent: number, elapsedSec: number, running: boolean): number | null {
	if (!running || percent <= 1 || elapsedSec < 3) return null;
	return Math.max(0, Math.round(elapsedSec / (percent / 100) - elapsedSec));
}

function shortDuration(sec: number): string {
	if (sec < 60) return `${sec}s`;
	const m = Math.floor(sec / 60);
	const s = sec % 60;
	return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

export function remainingText(sec: number | null, cancelling: boolean): string {
	if (cancelling) return 'Annulation…';
	return sec === null ? 'Calcul…' : `~${shortDuration(sec)} restant`;
}

/** The words after the count in the notification of several files. */
export function pluralLabelOf(kind: string): string {
	return kind === 'image' ? 'tuiles exportées' : kind === 'audio' ? 'fichiers audio exportés' : 'vidéos exportées';
}

export function notificationBody(kind: string, files: readonly string[]): string {
	if (files.length === 1) return baseName(files[0]) || 'Fichier exporté';
	return `${files.length} ${pluralLabelOf(kind)}`;
}

/** "42 s" or "1 min 5 s"; rounded before splitting, so 59.6 s reads "1 min 0 s", never "60 s". */
export function resultDurationText(sec: number): string {
	const s = Math.max(0, Math.round(Number.isFinite(sec) ? sec : 0));
	return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

/**
 * The line under "Terminé": the count for several files, else the file's name, with the duration
 * (when known) and the format of a sound file or the quality of a video.
 */
export function resultLine(
	kind: string,
	files: readonly { path: string; durationSec?: number | null }[],
	o: { audioFormat: string; quality: string }
): string {
	if (files.length > 1) return kind === 'image' ? `${files.length} tuiles exportées` : `${files.length} fichiers exportés`;
	const f = files[0];
	if (!f) return '';
	const name = baseName(f.path);
	if (kind === 'image') return name;
	const d = typeof f.durationSec === 'number' && f.durationSec > 0 ? resultDurationText(f.durationSec) : null;
	if (kind === 'audio') return [name, d, o.audioFormat.toUpperCase()].filter(Boolean).join(' · ');
	return [name, d, QUALITY_LABELS[o.quality] ?? o.quality].filter(Boolean).join(' · ');
}

export type EscapeAction = 'close' | 'cancel' | null;

/**
 * What Escape does in the overlay: nothing while a fullscreen player or the presentation-link
 * dialog has it (they close themselves) or while typing; in the finished view it closes; while
 * running it asks the cancel once.
 */
export function escapeAction(s: {
	view: 'running' | 'done' | 'failed' | 'cancelled';
	running: boolean;
	cancelRequested: boolean;
	playerFullscreen: boolean;
	linkDialogOpen: boolean;
	inTextField: boolean;
}): EscapeAction {
	if (s.playerFullscreen || s.linkDialogOpen || s.inTextField) return null;
	if (s.view === 'done' || s.view === 'failed') return 'close';
	return s.running && !s.cancelRequested ? 'cancel' : null;
}

const ZOOM_MIN = 0.5;
const ZOOM_MAX = 4;
export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/** Ctrl or Cmd with the wheel: down zooms out, by a thousandth of the wheel's delta. */
export function wheelZoom(zoom: number, deltaY: number): number {
	return clampZoom(zoom - 0.001 * deltaY);
}

export interface TilePlacement {
	index: number;
	left: number;
	width: number;
}

/**
 * The captured tiles side by side at their band positions, all at one scale that fits the whole
 * captured width and one tile's height (canvas height over its horizontal density) in the viewer.
 */
export function tileLayout(
	tiles: readonly { index: number; startX: number; width: number; canvas: { width: number; height: number } }[],
	viewer: { width: number; height: number }
): { scale: number; tileHeight: number; placements: TilePlacement[] } {
	if (tiles.length === 0) return { scale: 1, tileHeight: 0, placements: [] };
	const total = tiles.reduce((s, t) => Math.max(s, t.startX + t.width), 0);
	const first = tiles[0];
	const density = first.width > 0 ? first.canvas.width / first.width : 1;
	const tileHeight = first.canvas.height / Math.max(1e-9, density);
	const scale = Math.min(viewer.width / Math.max(1, total), viewer.height / Math.max(1, tileHeight));
	return { scale, tileHeight, placements: tiles.map((t) => ({ index: t.index, left: t.startX * scale, width: t.width * scale })) };
}

/** The numbers of the tiles still to come (1-based), for their placeholders. */
export function pendingTileNumbers(captured: number, total: number): number[] {
	const n = Math.max(0, total - captured);
	return Array.from({ length: n }, (_v, i) => captured + i + 1);
}

/** "TUILE {i}/{n} · {name}" while tiles are counted, else the name. */
export function tileFooter(done: number, total: number, projectName: string): string {
	return total > 0 ? `TUILE ${done}/${total} · ${projectName}` : projectName;
}

export function openLocationLabel(platform: string | null): string {
	if (platform === 'linux') return 'Ouvrir dans le dossier';
	if (platform === 'macos') return 'Ouvrir dans le Finder';
	if (platform === 'windows') return "Ouvrir dans l'Explorateur";
	return "Ouvrir l'emplacement";
}
