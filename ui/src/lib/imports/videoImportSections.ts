// The named places of the video import dialog that the main window's wiring fills. The extract
// section carries the export module's range picker and preview; loading it on demand keeps that
// code out of the dialog until a dialog is shown, and a dialog without it offers no extract.
import type { Component } from 'svelte';
import type { ClipRange } from './video';

/** What the dialog hands its extract section; `useExtract` and `range` are two-way. */
export interface ClipSectionProps {
	useExtract: boolean;
	range: ClipRange;
	sourcePath: string;
	durationSec: number;
	/** The frame rate shown, 25 when the probe gives none. */
	fps: number;
	hdr: boolean;
	subtitleCount: number;
	existingCueCount: number;
	/** The preview address, or null when the preview is made of still frames. */
	previewUrl: string | null;
	silentPreview: boolean;
	preparingPreview: boolean;
}

export type ClipSectionComponent = Component<ClipSectionProps, Record<string, never>, 'useExtract' | 'range'>;

/** The dialog's places; each takes a component of its own props. */
export type VideoImportSectionName = 'clip-extract';

type SectionLoader = () => Promise<{ default: ClipSectionComponent }>;

const loaders = new Map<VideoImportSectionName, SectionLoader>();
const loaded = new Map<VideoImportSectionName, Promise<ClipSectionComponent | null>>();

/** Fills a place (before the first dialog is shown). */
export function registerVideoImportSection(name: VideoImportSectionName, load: SectionLoader): void {
	loaders.set(name, load);
	loaded.delete(name);
}

/** The component of a place, loaded once; null for an unfilled place or one that failed to load (tried again next time). */
export function loadVideoImportSection(name: VideoImportSectionName): Promise<ClipSectionComponent | null> {
	const load = loaders.get(name);
	if (!load) return Promise.resolve(null);
	let pending = loaded.get(name);
	if (!pending) {
		pending = load().then(
			(m) => m.default,
			(err) => {
				console.warn(`[video-import] section ${name} failed to load:`, err);
				loaded.delete(name);
				return null;
			}
		);
		loaded.set(name, pending);
	}
	return pending;
}
