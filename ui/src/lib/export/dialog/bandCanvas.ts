// The band as an export paints it, on a canvas of the previews: its layout for a project and an
// appearance, and one painted frame at a time and width.
import type { ProjectDocument } from '../../document/types';
import { paintExportPreviewFrame } from '../../band/frame';
import { exportBandLayout, type Appearance } from '../engine/geometry';
import { resolveCssColors } from '../engine/colors';
import type { ExportAppearance } from '../settingsModel';

/** The appearance with the project's band background, as the engine reads it. */
export function previewAppearance(a: ExportAppearance, project: ProjectDocument): Appearance {
	return { ...a, previewTimelineBgColor: project.export?.previewTimelineBgColor || '#0d0e14' } as Appearance;
}

export type BandLayout = ReturnType<typeof exportBandLayout>;

/** The band's layout, null when the project cannot be laid out. */
export function bandLayoutOf(project: ProjectDocument, appearance: Appearance): BandLayout | null {
	try {
		return exportBandLayout(project, appearance);
	} catch {
		return null;
	}
}

/** Paints the band at `time` into the canvas, `width` × `height` device pixels. */
export function paintBandCanvas(
	canvas: HTMLCanvasElement,
	o: { project: ProjectDocument; appearance: Appearance; layout: BandLayout; width: number; height: number; time: number; format: string }
): void {
	canvas.width = Math.max(1, Math.round(o.width));
	canvas.height = Math.max(1, Math.round(o.height));
	const ctx = canvas.getContext('2d');
	if (!ctx) return;
	try {
		paintExportPreviewFrame(ctx as never, {
			project: o.project,
			appearance: o.appearance,
			cssWidth: canvas.width,
			time: o.time,
			layout: { ...o.layout, contentWidth: o.layout.totalContentWidth, height: o.layout.totalContentHeight },
			toRgba: resolveCssColors,
			aspect: o.format
		});
	} catch (err) {
		console.warn('[export] aperçu de la bande indisponible:', err);
	}
}
