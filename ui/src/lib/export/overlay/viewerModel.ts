// The texts of the exported-file lists of the result players.
import { baseName } from '../../text';

export interface ViewerFile {
	path: string;
	loopLabel?: string | null;
	/** The loop's place among the exported loops, from 0. */
	loopIndex?: number | null;
	durationSec?: number | null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "Boucle 03 · {label}", "Boucle 3" for a loop without label, else the file name. */
export function viewerFileLabel(f: ViewerFile): string {
	if (typeof f.loopIndex === 'number') {
		const n = f.loopIndex + 1;
		return f.loopLabel ? `Boucle ${pad2(n)} · ${f.loopLabel}` : `Boucle ${n}`;
	}
	return baseName(f.path);
}

/** "mm:ss", or "--:--" while the length is not known. */
export function viewerDurationText(sec: number | null | undefined): string {
	if (typeof sec !== 'number' || !Number.isFinite(sec) || sec <= 0) return '--:--';
	const s = Math.round(sec);
	return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

/** The known length of a file: the export's own figure, else what its media said when loaded. */
export function knownDuration(f: ViewerFile, learned: number | undefined): number | null {
	if (typeof f.durationSec === 'number' && Number.isFinite(f.durationSec) && f.durationSec > 0) return f.durationSec;
	return typeof learned === 'number' && Number.isFinite(learned) && learned > 0 ? learned : null;
}
