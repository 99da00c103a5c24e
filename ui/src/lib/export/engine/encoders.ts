// The H.264 and HEVC encoders of the FFmpeg in use, asked once at start; the dubbing workspace
// reads the HEVC ones from the store.
import { writable } from 'svelte/store';
import { invoke } from '../../ipc';

export interface DetectedEncoders {
	videotoolbox: boolean;
	videotoolboxHevc: boolean;
	nvenc: boolean;
	nvencHevc: boolean;
	amf: boolean;
	amfHevc: boolean;
	qsv: boolean;
	qsvHevc: boolean;
	software: boolean;
	softwareHevc: boolean;
}

/** The answer of the detection, null until it has answered (or when it failed). */
export const detectedVideoEncoders = writable<DetectedEncoders | null>(null);

/** Where the detection stands, for the dialog's "Détection…" and "Détection impossible" badges. */
export const encoderDetection = writable<'idle' | 'detecting' | 'done' | 'failed'>('idle');

export async function detectVideoEncoders(): Promise<DetectedEncoders | null> {
	encoderDetection.set('detecting');
	try {
		const e = await invoke<DetectedEncoders>('detect_video_encoders');
		detectedVideoEncoders.set(e);
		encoderDetection.set('done');
		return e;
	} catch (err) {
		console.warn('[export] détection des encodeurs impossible:', err);
		encoderDetection.set('failed');
		return null;
	}
}

/** Whether an HEVC encoder is offered (hardware or software). */
export function hasHevcEncoder(e: DetectedEncoders | null): boolean {
	return !!e && (e.videotoolboxHevc || e.nvencHevc || e.amfHevc || e.qsvHevc || e.softwareHevc);
}
