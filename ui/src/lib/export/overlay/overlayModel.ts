// What the editor's export overlay shows, as pure functions of the export stores.
import type { ExportProgress } from './exportStores';

export const QUALITY_LABELS: Record<string, string> = { low: '720p', medium: '1080p', high: '1080p HQ', ultra: '4K' };
export const FORMAT_LABELS: Record<string, string> = { '16:9': '16∶9', '9:16': '9∶16', '1:1': '1∶1', original: 'Original' };

export function exportPercent(p: ExportProgress): number {
	const v = p.kind === 'image' ? (p.prerenderTiles > 0 ? (p.prerenderTile / p.prerenderTiles) * 100 : 0) : p.totalFrames > 0 ? (p.currentFrame / p.totalFrames) * 100 : 0;
	return Math.min(100, v);
}

export function isPrerenderingVideo(p: ExportProgress, running: boolean): boolean {
	if (!running || p.kind !== 'video') return false;
	return (p.totalFrames > 0 && p.currentFrame === 0) || (p.totalChunks > 1 && p.prerenderTile < p.prerenderTiles);
}

export function isStartingEncoder(p: ExportProgress, running: boolean): boolean {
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

const mss = (ms: number) => {
	const s = Math.max(0, Math.floor(ms / 1000));
	return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export function counterText(p: ExportProgress, running: boolean): string | null {
	if (isStartingEncoder(p, running) || p.isFinalizing || p.isDownscaling) return null;
	if (p.prerenderTiles > 0 && (p.kind === 'image' || isPrerenderingVideo(p, running))) return `tuile ${p.prerenderTile} / ${p.prerenderTiles}`;
	if (p.kind === 'audio') return `${mss(p.currentFrame)} / ${mss(p.totalFrames)}`;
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

export function shortDuration(sec: number): string {
	if (sec < 60) return `${sec}s`;
	const m = Math.floor(sec / 60);
	const s = sec % 60;
	return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

export function remainingText(sec: number | null, cancelling: boolean): string {
	if (cancelling) return 'Annulation…';
	return sec === null ? 'Calcul…' : `~${shortDuration(sec)} restant`;
}

export function notificationBody(kind: string, files: readonly string[]): string {
	if (files.length === 1) {
		const name = files[0].split(/[/\\]/).pop() ?? '';
		return name || 'Fichier exporté';
	}
	const n = files.length;
	return kind === 'image' ? `${n} tuiles exportées` : kind === 'audio' ? `${n} fichiers audio exportés` : `${n} vidéos exportées`;
}

export function openLocationLabel(platform: string | null): string {
	if (platform === 'linux') return 'Ouvrir dans le dossier';
	if (platform === 'macos') return 'Ouvrir dans le Finder';
	if (platform === 'windows') return "Ouvrir dans l'Explorateur";
	return "Ouvrir l'emplacement";
}
