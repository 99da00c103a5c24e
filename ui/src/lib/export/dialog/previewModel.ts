// The preview mode's texts and its loop preview: the chip of a loop, the band of one loop
// compacted as its export draws it, and the toolbar's summary of the export to come.
import type { Loop, ProjectDocument } from '../../document/types';
import { loopBand } from '../engine/plan';
import { FORMAT_LABELS, QUALITY_LABELS } from '../overlay/overlayModel';

export const loopChipLabel = (loop: Loop) => `B${String(loop.autoNumber).padStart(3, '0')} ${loop.label || 'sans nom'}`;

/** The project as one loop's export draws its band: its phrases and the tracks that hold them. */
export function loopPreviewProject(project: ProjectDocument, loop: Loop): { project: ProjectDocument; shown: number; hidden: number } {
	const band = loopBand(project, loop);
	const tracks = project.timeline?.tracks ?? [];
	const kept = tracks.filter((t) => band.trackVisibility[String(t.id)]);
	return {
		project: { ...project, phrases: band.phrases, timeline: { ...project.timeline, tracks: kept } },
		shown: band.phrases.length ? kept.length : 0,
		hidden: tracks.length - (band.phrases.length ? kept.length : 0)
	};
}

/** "Bande compactée : 2 pistes affichées, 1 masquée." or the empty band's note. */
export function compactionText(shown: number, hidden: number): string {
	if (shown === 0) return 'Bande vide : aucune réplique dans cette boucle.';
	const s = shown === 1 ? '1 piste affichée' : `${shown} pistes affichées`;
	const h = hidden === 1 ? '1 masquée' : `${hidden} masquées`;
	return `Bande compactée : ${s}, ${h}.`;
}

const DOCUMENT_SUMMARY: Record<string, string> = { image: 'PNG', rtf: 'RTF', srt: 'SRT' };

/** The toolbar's summary: the video's quality, rate and format, or the band document's kind. */
export function exportSummary(category: string, o: { videoQuality?: unknown; videoFps?: unknown }, format: string): string[] {
	if (category === 'video') {
		const q = typeof o.videoQuality === 'string' ? o.videoQuality : 'high';
		const fps = Number(o.videoFps) || 60;
		return ['Vidéo', QUALITY_LABELS[q] ?? q, `${fps}fps`, FORMAT_LABELS[format] ?? format];
	}
	const kind = DOCUMENT_SUMMARY[category];
	return kind ? ['Bande rythmo', kind] : ['Bande rythmo'];
}
