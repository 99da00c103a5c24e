// Videos entering a project: the accepted extensions, the drop target over the window,
// clip ranges and clip file names, and the texts of the import dialog.
import { importServices } from './services';
import { decimalText, frenchDurationText } from '../text';

export const videoExtensions: ReadonlySet<string> = new Set(['mp4', 'mov', 'avi', 'mkv', 'webm', 'mxf', 'm4v', 'ts']);

/** The editor's file dialog filters on the same extensions. */
export const VIDEO_FILE_EXTENSIONS: readonly string[] = [...videoExtensions];

/** The text after the last "." (the whole path without one), lower-cased, is a video extension. */
export function isVideoPath(path: string): boolean {
	if (typeof path !== 'string') return false;
	const dot = path.lastIndexOf('.');
	const ext = dot < 0 ? path : path.slice(dot + 1);
	return videoExtensions.has(ext.toLowerCase());
}

export { baseName, clipFilenameFromPath } from '../text';

// ---------------------------------------------------------------- drop target

export type VideoDragEvent =
	| { type: 'enter'; paths: string[] }
	| { type: 'over' }
	| { type: 'drop'; paths: string[] }
	| { type: string; paths?: string[] };

export interface VideoDropTarget {
	readonly isDragging: boolean;
	/** Feeds one drag-and-drop event of the window. */
	handle(event: VideoDragEvent): void;
	/** Removes the listener; later events are ignored. */
	dispose(): void;
}

export interface VideoDropOptions {
	onDrop(paths: string[]): void;
	onCancel?(): void;
	/** Told when `isDragging` changes (the overlay's reactive state). */
	onDraggingChange?(dragging: boolean): void;
	/**
	 * Subscribes to drag-and-drop events and answers the function that stops listening (or a
	 * promise of it). Without one, the window's own events are listened to.
	 */
	subscribe?(handler: (event: VideoDragEvent) => void): (() => void) | Promise<() => void>;
}

export function createVideoDropTarget(options: VideoDropOptions): VideoDropTarget {
	let dragging = false;
	let disposed = false;
	let stop: (() => void) | null = null;

	const set = (value: boolean) => {
		if (dragging === value) return;
		dragging = value;
		options.onDraggingChange?.(value);
	};

	const handle = (event: VideoDragEvent) => {
		if (disposed || !event) return;
		if (event.type === 'enter') {
			set((event.paths ?? []).some(isVideoPath));
		} else if (event.type === 'over') {
			return;
		} else if (event.type === 'drop') {
			set(false);
			const videos = (event.paths ?? []).filter(isVideoPath);
			if (videos.length > 0) options.onDrop(videos);
		} else {
			const was = dragging;
			set(false);
			if (was) options.onCancel?.();
		}
	};

	const subscribe = options.subscribe ?? ((h: (e: VideoDragEvent) => void) => importServices.onDragDrop(h));
	Promise.resolve(subscribe(handle)).then(
		(unlisten) => (disposed ? unlisten() : (stop = unlisten)),
		(err) => console.error('[imports] drag-and-drop listener failed', err)
	);

	return {
		get isDragging() {
			return dragging;
		},
		handle,
		dispose() {
			if (disposed) return;
			disposed = true;
			dragging = false;
			stop?.();
			stop = null;
		}
	};
}

// ---------------------------------------------------------------- clip ranges and files

export interface ClipRange {
	startSec: number;
	endSec: number;
}

export const minClipDurationSec = 1;

const finite = (x: unknown, fallback = 0) => (typeof x === 'number' && Number.isFinite(x) ? x : fallback);

export function clampClipRange(range: ClipRange, duration: number): ClipRange {
	const d = Math.max(0, finite(duration));
	const start = Math.min(Math.max(0, finite(range?.startSec)), d);
	const end = Math.min(Math.max(start, finite(range?.endSec)), d);
	return { startSec: start, endSec: end };
}

export function isClipRangeValid(range: ClipRange, duration: number): boolean {
	const c = clampClipRange(range, duration);
	return c.endSec - c.startSec >= minClipDurationSec;
}

// ---------------------------------------------------------------- texts of the dialog

/** Whole seconds in words: "1 h 05 min", "2 min 07 s", "42 s", rounded. */
export const formatDuration = (seconds: number): string => frenchDurationText(finite(seconds), { round: true });

export interface ProbeSummary {
	durationSec?: number;
	width?: number;
	height?: number;
	fps?: number;
	videoCodec?: string;
	hdr?: boolean;
}

/** The frame rate the dialog shows and works at: 25 when the probe gives none or 0. */
export function displayFps(fps: unknown): number {
	const f = finite(fps);
	return f > 0 ? f : 25;
}

/** "1 min 00 s · 1920×1080 · 25,00 i/s · h264 · HDR" */
export function videoCharacteristics(info: ProbeSummary): string {
	const parts = [
		formatDuration(finite(info.durationSec)),
		`${finite(info.width)}×${finite(info.height)}`,
		`${decimalText(displayFps(info.fps), 2)} i/s`,
		String(info.videoCodec ?? '')
	];
	return parts.join(' · ') + (info.hdr ? ' · HDR' : '');
}
