// Texts and groupings of the workspace's side panel that are worth keeping out of the markup.
import type { Role, RoleCategory } from '../../document/types';

/** A rate in kHz: "48 kHz", "44,1 kHz". */
export function rateLabel(hz: number): string {
	const khz = Math.round(hz / 100) / 10;
	return `${Number.isInteger(khz) ? khz : khz.toFixed(1).replace('.', ',')} kHz`;
}

export function recordingFormatText(deviceRate: number | null): string {
	const base = `Enregistrement : WAV Float32 mono, ${rateLabel(48_000)}`;
	return deviceRate && deviceRate !== 48_000 ? `${base} (micro à ${rateLabel(deviceRate)}, rééchantillonné)` : base;
}

/** The head of the microphone's failure: the system's privacy setting is named only on a Mac. */
export function micUnavailableText(os: 'macos' | 'other'): string {
	return os === 'macos'
		? 'Micro indisponible. Sur Mac : Réglages Système > Confidentialité et sécurité > Microphone, autorisez Velmaris.'
		: 'Micro indisponible.';
}

/** The head of a failed take write: its cause when known, else the general text. */
export const writeFailedText = (cause: string | null): string => cause ?? "La prise n'a pas pu être enregistrée sur le disque.";

export const levelText = (db: number): string => (Number.isFinite(db) ? `${Math.round(db)} dB` : '−∞ dB');

/** The meter's colour band of a level: green to −18 dBFS, orange to −6, red above. */
export const levelZone = (db: number): 'ok' | 'hot' | 'clip' => (db > -6 ? 'clip' : db > -18 ? 'hot' : 'ok');

/** The bar's fill between −60 and 0 dBFS, 0 to 1. */
export const levelFill = (db: number): number => (Number.isFinite(db) ? Math.min(1, Math.max(0, (db + 60) / 60)) : 0);

const fold = (s: string) => s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

export interface RoleGroup {
	heading: string | null;
	roles: Role[];
}

/**
 * The roles the picker lists for a search: by category in category order (headed only when the
 * project has categories), roles without category last under "Sans catégorie".
 */
export function roleGroups(roles: readonly Role[], categories: readonly RoleCategory[], query: string): RoleGroup[] {
	const q = fold(query.trim());
	const hits = roles.filter((r) => !q || fold(r.name).includes(q) || fold(r.performer ?? '').includes(q)).sort((a, b) => a.sortOrder - b.sortOrder);
	if (categories.length === 0) return hits.length ? [{ heading: null, roles: hits }] : [];
	const known = new Set(categories.map((c) => c.id));
	const groups: RoleGroup[] = [...categories]
		.sort((a, b) => a.sortOrder - b.sortOrder)
		.map((c) => ({ heading: c.name, roles: hits.filter((r) => r.categoryId === c.id) }));
	groups.push({ heading: 'Sans catégorie', roles: hits.filter((r) => !r.categoryId || !known.has(r.categoryId)) });
	return groups.filter((g) => g.roles.length > 0);
}

export const roleCountText = (dubbed: number, total: number): string => (total === 0 ? '0 réplique' : `${dubbed}/${total}`);

/** The waveform bars of a take row: the peaks reduced to `bars` buckets by their maximum. */
export function reducePeaks(peaks: Float32Array | null, bars: number): number[] {
	if (!peaks || peaks.length === 0 || bars <= 0) return [];
	const out: number[] = [];
	for (let i = 0; i < bars; i++) {
		const from = Math.floor((i * peaks.length) / bars);
		const to = Math.max(from + 1, Math.floor(((i + 1) * peaks.length) / bars));
		let m = 0;
		for (let k = from; k < to && k < peaks.length; k++) m = Math.max(m, peaks[k]);
		out.push(m);
	}
	return out;
}

export const barCount = (width: number): number => Math.max(24, Math.floor(width / 2.5));

export const ROLL_CHOICES: readonly { value: number; label: string }[] = [
	{ value: 0, label: '0 s' },
	{ value: 0.5, label: '0,5 s' },
	{ value: 1, label: '1 s' },
	{ value: 2, label: '2 s' }
];
