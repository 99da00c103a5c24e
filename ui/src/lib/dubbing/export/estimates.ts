// The sizes and bitrates the dialog announces before an export: estimates for encoded video,
// exact figures (to the header) for WAV and constant-rate MP3.
import type { DubCodec, DubExportOptions, DubJob, DubQuality } from './types';

const BPP: Record<DubQuality, { hevc: number; h264: number }> = {
	low: { hevc: 0.045, h264: 0.06 },
	medium: { hevc: 0.07, h264: 0.1 },
	high: { hevc: 0.1, h264: 0.15 },
	ultra: { hevc: 0.14, h264: 0.2 }
};

/** The video bitrate (kbps) a quality gives at this definition and rate; `codec` "hevc" or H.264 otherwise. */
export function estimateDubVideoKbps(width: number, height: number, fps: number, quality: DubQuality, codec: string): number {
	const bpp = (BPP[quality] ?? BPP.high)[codec === 'hevc' ? 'hevc' : 'h264'];
	return Math.max(2000, Math.round((width * height * Math.max(1, fps) * bpp) / 1000));
}

/** The encoder family the estimate counts on: "auto" is HEVC when the machine has one. */
export function estimateFamily(codec: DubCodec, hevcAvailable: boolean): 'hevc' | 'h264' {
	return codec === 'hevc' || (codec === 'auto' && hevcAvailable) ? 'hevc' : 'h264';
}

const fr1 = new Intl.NumberFormat('fr-FR', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const fr0 = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 0 });

/** "7,8 Mbit/s" from 1,000 kbps, else "850 kbit/s". */
export function bitrateText(kbps: number): string {
	return kbps >= 1000 ? `${fr1.format(kbps / 1000)} Mbit/s` : `${fr0.format(Math.round(kbps))} kbit/s`;
}

/** "≈ 1,2 Go", "≈ 350 Mo", "≈ 12 Ko". */
export function sizeText(bytes: number): string {
	if (bytes >= 1e9) return `≈ ${fr1.format(bytes / 1e9)} Go`;
	if (bytes >= 1e6) return `≈ ${fr0.format(Math.round(bytes / 1e6))} Mo`;
	return `≈ ${fr0.format(Math.max(1, Math.round(bytes / 1e3)))} Ko`;
}

export interface VideoSizeInput {
	options: Pick<DubExportOptions, 'videoAudio' | 'audioBitrateKbps'>;
	/** The codec after the range rule. */
	codec: DubCodec;
	videoKbps: number;
	durationSec: number;
	sourceBytes: number | null;
	sourceDurationSec: number;
}

/** Bytes of the dubbed video, null when a copy has no source size to go by. */
export function estimateVideoBytes(v: VideoSizeInput): number | null {
	const audioKbps = v.options.videoAudio === 'none' ? 0 : v.options.audioBitrateKbps;
	const audio = ((audioKbps * 1000) / 8) * v.durationSec;
	if (v.codec === 'copy') {
		if (v.sourceBytes === null) return null;
		const share = v.sourceDurationSec > 0 ? Math.min(1, v.durationSec / v.sourceDurationSec) : 1;
		return v.sourceBytes * share + audio;
	}
	return ((v.videoKbps * 1000) / 8) * v.durationSec + audio;
}

/** Bytes of the audio files of the jobs, each with its own header. */
export function estimateAudioBytes(jobs: readonly DubJob[], o: Pick<DubExportOptions, 'audioFormat' | 'bitDepth' | 'mp3BitrateKbps'>): number {
	let bytes = 0;
	for (const job of jobs) {
		const d = job.config.durationSec;
		if (o.audioFormat === 'mp3') bytes += ((o.mp3BitrateKbps * 1000) / 8) * d;
		else bytes += 48_000 * 2 * (o.bitDepth / 8) * d + (o.audioFormat === 'bwf' ? 700 : 44);
	}
	return bytes;
}

/** The information tooltip beside the estimate. */
export function estimateTooltip(category: DubExportOptions['category'], codec: DubCodec, o: Pick<DubExportOptions, 'videoAudio' | 'audioFormat'>): string {
	if (category === 'video') {
		if (codec === 'copy' && o.videoAudio === 'none') return 'La vidéo est copiée telle quelle, sans son : son poids est un peu inférieur à celui de la source.';
		if (codec === 'copy') return "La vidéo est copiée telle quelle : son poids est celui de la source, seul l'audio est ré-encodé.";
		return 'Estimation basée sur la définition de la source, la cadence et la qualité. Le poids final dépend du contenu de la vidéo. Saisissez un bitrate manuel dans les options avancées pour un poids exact.';
	}
	if (o.audioFormat === 'mp3') return 'Poids exact à 1 % près : le MP3 est à débit constant.';
	return "Poids exact à l'en-tête près : le WAV est non compressé (48 kHz stéréo).";
}

/** The typed video bitrate: empty, non-positive or not a number is "from the quality" (null). */
export function parseVideoBitrate(text: string): number | null {
	const trimmed = text.trim();
	if (trimmed === '') return null;
	const v = Number(trimmed.replace(',', '.'));
	if (!Number.isFinite(v) || v <= 0) return null;
	return Math.min(200_000, Math.max(200, Math.round(v)));
}
