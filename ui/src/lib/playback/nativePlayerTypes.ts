// The native player's set-up: what it is opened with, the picture element and clock it drives,
// and the figures its session, polling and picture sync share.
import type { NativeAudioService } from './nativeAudioService';
import type { OutputSelection } from './nativeTypes';

export interface NativePlayerConfig {
	projectId: string;
	duration: number;
	fps: number;
	selection: OutputSelection;
	localPath?: string;
	audioOnly?: boolean;
	cloudBundle?: string | null;
}

export type PlayerChange = null | { message: string; code?: string };

/** The part of a video element the player drives (an HTMLVideoElement in the app). */
export interface PictureElement extends EventTarget {
	currentTime: number;
	playbackRate: number;
	muted: boolean;
	paused: boolean;
	seeking: boolean;
	readyState: number;
	play(): Promise<void> | void;
	pause(): void;
	requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number; expectedDisplayTime?: number }) => void) => number;
	cancelVideoFrameCallback?: (handle: number) => void;
}

export interface PlayerClock {
	now(): number;
	setTimeout(fn: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
}

export const defaultClock: PlayerClock = {
	now: () => performance.now(),
	setTimeout: (fn, ms) => setTimeout(fn, ms),
	clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

export interface NativePlayerOptions {
	video?: PictureElement | null;
	changed?: (change: PlayerChange) => void;
	service?: NativeAudioService;
	autoPoll?: boolean;
	suspended?: boolean;
	waitFor?: Promise<unknown>;
	clock?: PlayerClock;
	/** "linux", "windows", "macos" or "?" for the timing lines. */
	platform?: string;
	log?: Pick<Console, 'info' | 'warn'>;
}

export interface SoloTake {
	id: string;
	filePath: string;
	duration: number;
	trimStart?: number;
	trimEnd?: number;
	gain?: number;
}

export const REGISTER_BATCH = 128;
export const CLOUD_BUNDLE_MISSING = 'La version du média en ligne est indisponible. Rouvrez le projet.';
export const CAPTURE_NOT_READY = 'La sortie audio est en préparation. Fermez les réglages audio avant de démarrer une prise.';

export const FAST_POLL_MS = 8;
export const SLOW_POLL_MS = 40;
export const FAST_POLL_WINDOW_MS = 2000;
export const SETTLE_MS = 2000;
/** Ready state of an element that holds the frame at its position. */
export const HAVE_CURRENT_DATA = 2;
/** How long a start from a held frame may go without frames moving on before the sound waits. */
export const HELD_START_MS = 400;
/** A seek of the element still running after this long is asked again. */
export const STUCK_SEEK_MS = 1000;

export interface Job {
	key: string;
	run: () => Promise<void>;
	waiters: Array<() => void>;
}

export interface Solo {
	id: string;
	position: number;
	speed: number;
	offset: number;
	takeDuration: number;
}
