// What the video export's live stage draws besides the band tiles: the voice map of a custom
// voice-over as a row of bars across the film, and the curve of the encoding speed.
import type { LivePreview } from '../job/livePreview';
import type { RunningExport } from '../job/types';

export interface VoiceBar {
	/** Height of the voice bar, 0..1 of the stage (0 without a phrase). */
	voice: number;
	color: string | null;
	kept: boolean;
	/** Height of the music and effects bar under it. */
	music: number;
}

/**
 * Bar i takes the colour of the phrase segment covering most of it; its height grows with that
 * coverage and is given a steady ripple so the row reads as sound.
 */
export function voiceBars(voice: NonNullable<LivePreview['voice']>, count: number): VoiceBar[] {
	const n = Math.max(1, Math.floor(count));
	const width = voice.duration > 0 ? voice.duration / n : 0;
	const bars: VoiceBar[] = [];
	for (let i = 0; i < n; i++) {
		const a = i * width;
		const b = a + width;
		let best: (typeof voice.lines)[number] | null = null;
		let cover = 0;
		for (const line of voice.lines) {
			const c = Math.min(b, line.end) - Math.max(a, line.start);
			if (c > cover) {
				cover = c;
				best = line;
			}
		}
		const coverage = width > 0 ? Math.min(1, cover / width) : 0;
		const ripple = 0.75 + 0.25 * Math.abs(Math.sin(1.7 * i + 0.3));
		bars.push({
			voice: best ? 0.35 + 0.55 * (0.45 + 0.55 * coverage) * ripple : 0,
			color: best?.color ?? null,
			kept: best?.kept ?? true,
			music: 0.14 + 0.08 * Math.abs(Math.sin(0.53 * i) + Math.sin(0.17 * i))
		});
	}
	return bars;
}

/** The speed samples as SVG polyline points in a `width` × `height` box, the top being the fastest. */
export function speedCurvePoints(samples: readonly { t: number; speed: number }[], width: number, height: number): string {
	if (samples.length < 2) return '';
	const t0 = samples[0].t;
	const span = Math.max(1, samples[samples.length - 1].t - t0);
	const top = Math.max(...samples.map((s) => s.speed), 1e-9);
	const r = (v: number) => Math.round(v * 10) / 10;
	return samples.map((s) => `${r(((s.t - t0) / span) * width)},${r(height - (Math.max(0, s.speed) / top) * height)}`).join(' ');
}

/** The chip over the live stage naming what the export does now ("" while encoding runs). */
export function stageChip(a: RunningExport): string {
	if (a.phase === 'audio') return `Mix de la VO personnalisée ${Math.floor(a.audioRatio * 100)} %`;
	if (a.phase === 'downscaling') return `Ajustement de la bande ${Math.floor(a.downscaleRatio * 100)} %`;
	if (a.phase === 'prerender') return a.prerenderTiles > 0 ? `Bande rythmo · tuile ${a.prerenderTile} sur ${a.prerenderTiles}` : 'Préparation…';
	if (a.phase === 'encoding' && a.currentFrame === 0 && a.stats.speed === null) return "Démarrage de l'encodeur…";
	return '';
}
