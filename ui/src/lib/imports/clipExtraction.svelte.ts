// The extract of the video import dialog: its choice, its run with progress and remaining
// time, and the rules that keep a clip answered after the dialog closed from reaching anyone.
import { createEtaEstimator, formatRemainingTime, updateEtaEstimate } from '../export/job/eta';
import { errorText } from '../text';
import { cancelVideoClipExtract, extractVideoClip, newClipFilename, onVideoClipProgress } from '../export/clipCommands';
import { clampClipRange, type ClipRange } from './video';

export interface ExtractRequest {
	projectId: string;
	sourcePath: string;
	range: ClipRange;
	duration: number;
	sourceIsHdr: boolean;
}

export class ClipExtraction {
	useExtract = $state(false);
	extracting = $state(false);
	percent = $state(0);
	remaining = $state<string | null>(null);
	error = $state<string | null>(null);
	private run = 0;

	/** A new opening of the dialog: everything back to its start. */
	reset(): void {
		this.run++;
		this.useExtract = false;
		this.extracting = false;
		this.percent = 0;
		this.remaining = null;
		this.error = null;
	}

	/** Extracts the range; answers the clip path, or null when it ended silently or failed. */
	async extract(req: ExtractRequest, now: () => number = Date.now): Promise<{ path: string; range: ClipRange } | null> {
		const n = ++this.run;
		const current = () => n === this.run;
		const range = clampClipRange(req.range, req.duration);
		this.extracting = true;
		this.percent = 0;
		this.remaining = null;
		this.error = null;
		const eta = createEtaEstimator(now());
		let stop: (() => void) | null = null;
		try {
			stop = await onVideoClipProgress((p) => {
				if (!current()) return;
				this.percent = p.totalSec > 0 ? Math.min(100, Math.round((p.processedSec / p.totalSec) * 100)) : 0;
				const left = updateEtaEstimate(eta, p.processedSec, p.totalSec, now());
				this.remaining = left === null ? null : formatRemainingTime(left);
			});
			if (!current()) return null;
			const path = await extractVideoClip({
				projectId: req.projectId,
				srcPath: req.sourcePath,
				destFilename: newClipFilename(),
				startSec: range.startSec,
				endSec: range.endSec,
				sourceIsHdr: req.sourceIsHdr
			});
			if (!path || !current()) return null;
			return { path, range };
		} catch (err) {
			if (current()) this.error = errorText(err);
			return null;
		} finally {
			stop?.();
			if (current()) this.extracting = false;
		}
	}

	/** "Annuler" while extracting: the run ends when the back end answers. */
	cancel(): void {
		if (this.extracting) void cancelVideoClipExtract().catch((err) => console.warn('[video-import] cancel failed:', err));
	}

	/** The dialog closed or went away: a running extract is cancelled and its clip never handed over. */
	close(): void {
		const wasExtracting = this.extracting;
		this.run++;
		this.extracting = false;
		if (wasExtracting) void cancelVideoClipExtract().catch((err) => console.warn('[video-import] cancel failed:', err));
	}
}
