// The labels of a band that shows language versions: where each version's tracks sit and how
// much of its label fits.
import type { BandLayout } from '../band/layout';
import type { LanguageGroup } from './cueLane';

export const LANGUAGE_LABELS_WIDTH = 104;

export interface LanguageLabel {
	title: string;
	detail: string;
	badge: 'Référence' | 'Lecture seule' | 'Adaptation';
	top: number;
	height: number;
	size: 'full' | 'compact' | 'tiny';
}

export function languageLabels(groups: readonly LanguageGroup[], layout: BandLayout, trackCount: number): LanguageLabel[] {
	const sorted = [...groups].sort((a, b) => a.firstTrack - b.firstTrack);
	return sorted.map((g, i) => {
		const top = layout.trackYOffsets[g.firstTrack] ?? 0;
		const next = sorted[i + 1];
		// A group ends where the next one starts, the divider between them excluded.
		const lastTrack = (next ? next.firstTrack : trackCount) - 1;
		const bottom = (layout.trackYOffsets[lastTrack] ?? top) + (layout.laneCountPerTrack[lastTrack] ?? 1) * layout.laneHeight;
		const height = Math.max(0, bottom - top);
		return {
			title: g.title ?? '',
			detail: g.detail ?? '',
			badge: g.isSource ? 'Référence' : g.readOnly ? 'Lecture seule' : 'Adaptation',
			top,
			height,
			size: height < 48 ? 'tiny' : height < 80 ? 'compact' : 'full'
		};
	});
}

/** The height of the dividers between groups. */
export const groupDividerHeight = (groups: readonly LanguageGroup[] | null | undefined, gap: number): number => (groups && groups.length > 1 ? (groups.length - 1) * gap : 0);
