// Texts of the shot detection tile, its advanced settings and its toast.
import { formatTimecode, DEFAULT_FPS } from '../../document/timecode';
import { DEFAULT_THRESHOLD } from './detectionResult';

const s = (n: number) => (n === 1 ? '' : 's');
const percent = (progress: number) => Math.round(progress * 100);

export function tileLabel(running: boolean, progress: number): string {
	return running ? `Détection… ${percent(progress)} %` : 'Détecter les plans';
}

export function tileHint(running: boolean, found: number): string {
	return running ? `${found} plan${s(found)} trouvé${s(found)}` : 'Un repère par plan';
}

export function tileTitle(running: boolean, hasVideo: boolean): string {
	if (running) return 'Annuler la détection';
	return hasVideo ? 'Détecter les changements de plan' : "Chargez une vidéo d'abord";
}

export function sensitivityText(t: number): string {
	const v = t.toFixed(2);
	if (t <= 0.2) return `Basse (${v})`;
	if (t <= 0.4) return `Moyenne (${v})`;
	return `Élevée (${v})`;
}

export const isDefaultThreshold = (t: number) => Math.abs(t - DEFAULT_THRESHOLD) < 1e-9;

/** "Dernière détection : …" in the French locale; null without a readable date. */
export function lastRunText(iso: string | undefined): string | null {
	if (!iso) return null;
	const d = new Date(iso);
	if (Number.isNaN(d.getTime())) return null;
	return `Dernière détection : ${d.toLocaleString('fr-FR', { dateStyle: 'short', timeStyle: 'short' })}`;
}

/** "{p}% · {t} / {d}": analysed media time and duration from zero at the video's rate. */
export function runningLine(progress: number, duration: number, fps: number | undefined): string {
	const rate = typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS;
	return `${percent(progress)}% · ${formatTimecode(progress * duration, 0, rate)} / ${formatTimecode(duration, 0, rate)}`;
}

export function finishedLine(added: number): string {
	return `${added} plan${s(added)} détecté${s(added)} et ajouté${s(added)}.`;
}

const ERROR_LIMIT = 200;

export function errorLine(text: string): string {
	const chars = [...text];
	return chars.length > ERROR_LIMIT ? `${chars.slice(0, ERROR_LIMIT).join('')}…` : text;
}
