// The range preview's rules apart from its element: why its sound is off, the status line and
// notes it shows, what playing does at the range's end, and the seek coalescer of a drag.

export type MuteReason = 'user' | 'unavailable' | 'silent' | 'native-mismatch' | 'missing-rendition';

export interface SoundInputs {
	userMuted: boolean;
	previewAudioUnavailable?: string | null;
	silentPreview?: boolean;
	isHls: boolean;
	/** The sound comes from the native preview player instead of the element. */
	native: boolean;
	audioNativeCompatible?: boolean;
	/** An HLS preview asked for a rendition and has not found it. */
	missingRendition: boolean;
}

/** The reason the preview's sound is off, null when it plays. The forced reasons win. */
export function muteReason(s: SoundInputs): MuteReason | null {
	if (s.previewAudioUnavailable) return 'unavailable';
	if (s.silentPreview) return 'silent';
	if (!s.native && !s.isHls && s.audioNativeCompatible === false) return 'native-mismatch';
	if (!s.native && s.isHls && s.missingRendition) return 'missing-rendition';
	return s.userMuted ? 'user' : null;
}

const SOUND_NOTES: Record<Exclude<MuteReason, 'user' | 'unavailable'>, string> = {
	'native-mismatch': 'La piste audio sélectionnée n’est pas disponible dans cet aperçu. Vous pouvez vérifier les images sans son.',
	'missing-rendition': 'Cet aperçu vidéo ne contient pas le mix audio sélectionné. Vous pouvez vérifier les images sans son.',
	silent: 'Cet aperçu est sans son. La bande son sera disponible dans l’éditeur.'
};

export function soundNote(reason: MuteReason | null, unavailableText?: string | null): string | null {
	if (reason === 'unavailable') return unavailableText || null;
	if (!reason || reason === 'user') return null;
	return SOUND_NOTES[reason];
}

export const forcedSilence = (reason: MuteReason | null) => reason !== null && reason !== 'user';

export interface StatusInputs {
	native: boolean;
	nativeError: string | null;
	nativeLoading: boolean;
	preparing: boolean;
	ready: boolean;
	failed: boolean;
	interrupted: boolean;
	loading: boolean;
	playing: boolean;
	fallback: boolean;
	fallbackFailed: boolean;
	soundOff: boolean;
}

/** The status line, the first state that holds. */
export function statusLine(s: StatusInputs): string {
	if (s.native && s.nativeError) return 'Sortie audio indisponible';
	if (s.native && s.nativeLoading) return 'Préparation de la sortie audio';
	if (s.preparing && !s.ready) return 'Préparation de la lecture';
	if (s.failed && !s.fallback) return 'Lecture indisponible';
	if (s.fallback) return s.fallbackFailed ? 'Image indisponible' : 'Aperçu image par image';
	if (s.interrupted) return 'Lecture interrompue';
	if (s.loading) return 'Chargement de l’aperçu';
	if (s.soundOff && s.playing) return 'Aperçu sans son';
	if (s.playing) return 'Lecture de l’extrait';
	return 'Aperçu de l’extrait';
}

/** The note under the status line, null when there is nothing to say. */
export function statusNote(s: Pick<StatusInputs, 'preparing' | 'ready' | 'failed' | 'fallback' | 'fallbackFailed'> & { unplayable: boolean }): string | null {
	if (s.preparing && !s.ready) return 'Vous pouvez choisir l’extrait image par image pendant la préparation de la lecture.';
	if (s.fallback && s.fallbackFailed) return 'L’image demandée est indisponible. Réessayez ou utilisez les timecodes pour régler l’extrait.';
	if (s.unplayable) return 'Vous pouvez choisir l’extrait image par image. La lecture de ce format demande un traitement préalable.';
	if (s.failed) return 'La lecture de l’aperçu a échoué. Réessayez ou utilisez les timecodes pour régler l’extrait.';
	return null;
}

/** What the playback does at a position: nothing, stop at the end, or go back to the start. */
export function atPosition(t: number, range: { startSec: number; endSec: number }, loop: boolean): 'play' | 'stop' | 'restart' {
	if (t < range.endSec) return 'play';
	return loop ? 'restart' : 'stop';
}

/** Where playing starts: the range start when the position is outside the range. */
export function playStart(t: number, range: { startSec: number; endSec: number }, fps: number): number {
	const frame = 1 / (fps > 0 ? fps : 25);
	return t < range.startSec || t >= range.endSec - frame / 2 ? range.startSec : t;
}

/** The time a still frame is asked for: never past the last frame. */
export function fallbackTime(t: number, duration: number, fps: number): number {
	const last = Math.max(0, duration - 1 / (fps > 0 ? fps : 25));
	return Math.min(Math.max(0, t), last);
}

export const PREVIEW_SPEEDS = [0.5, 1, 1.5, 2] as const;

export interface SeekTarget {
	seek(t: number): Promise<void>;
}

/**
 * One seek in flight at a time; only the latest pending target is kept. In exact mode a target
 * in the same frame as the one in flight is skipped.
 */
export class SeekCoalescer {
	private inFlight: number | null = null;
	private pending: number | null = null;
	private idle: Array<() => void> = [];

	constructor(
		private readonly target: SeekTarget,
		private readonly fps: number,
		private readonly exact = true
	) {}

	request(t: number): void {
		if (this.inFlight !== null) {
			if (this.exact && Math.floor(t * this.fps) === Math.floor(this.inFlight * this.fps)) {
				this.pending = null;
				return;
			}
			this.pending = t;
			return;
		}
		void this.run(t);
	}

	/** Resolves once no seek is in flight or pending. */
	settled(): Promise<void> {
		if (this.inFlight === null) return Promise.resolve();
		return new Promise((r) => this.idle.push(r));
	}

	private async run(t: number): Promise<void> {
		this.inFlight = t;
		try {
			await this.target.seek(t);
		} catch {
			// A seek that fails leaves the picture where it was; the next target still runs.
		}
		const next = this.pending;
		this.pending = null;
		this.inFlight = null;
		if (next !== null) return this.run(next);
		const waiting = this.idle.splice(0);
		for (const r of waiting) r();
	}
}
