// The extract of the video import dialog: its choice, its run with progress and remaining
// time, and the rules that keep a clip answered after the dialog closed from reaching anyone.
//
// The back end clears its cancel flag when an extraction starts, so a cancel sent before the
// extract command is lost: a cancel asked before the command left ends the run without sending
// it, and one asked later is sent at once (the command went out first, the host reads them in
// order). A clip answered for a run nobody wants any more is deleted from the clip folder.
import { createEtaEstimator, formatRemainingTime, updateEtaEstimate } from '../export/job/eta';
import { errorText } from '../text';
import { cancelVideoClipExtract, extractVideoClip, newClipFilename, onVideoClipProgress } from '../export/clipCommands';
import { deleteProjectClipFile } from './services';
import { clampClipRange, clipFilenameFromPath, type ClipRange } from './video';

export interface ExtractRequest {
	projectId: string;
	sourcePath: string;
	range: ClipRange;
	duration: number;
	sourceIsHdr: boolean;
}

/** Where one run stands: whether the extract command went out and whether the user cancelled. */
interface Run {
	invoked: boolean;
	cancelled: boolean;
}

const sendCancel = () => void cancelVideoClipExtract().catch((err) => console.warn('[video-import] cancel failed:', err));

/** A clip of a run that ended unwanted: removed so it does not stay in the project's clip folder. */
function discardClip(path: string, projectId: string): void {
	const name = clipFilenameFromPath(path, projectId);
	if (name) void deleteProjectClipFile(projectId, name).catch((err) => console.warn('[video-import] unwanted clip not deleted:', err));
}

function progressPercent(processedSec: number, totalSec: number): number {
	return totalSec > 0 ? Math.min(100, Math.round((processedSec / totalSec) * 100)) : 0;
}

export class ClipExtraction {
	useExtract = $state(false);
	extracting = $state(false);
	percent = $state(0);
	remaining = $state<string | null>(null);
	error = $state<string | null>(null);
	private run: Run | null = null;
	private stopProgress: (() => void) | null = null;

	private dropProgress(): void {
		this.stopProgress?.();
		this.stopProgress = null;
	}

	/** A new opening of the dialog: a run of the previous one is cancelled, everything back to its start. */
	reset(): void {
		this.close();
		this.useExtract = false;
		this.percent = 0;
		this.remaining = null;
		this.error = null;
	}

	/** Extracts the range; answers the clip path, or null when it ended silently or failed. */
	async extract(req: ExtractRequest, now: () => number = Date.now): Promise<{ path: string; range: ClipRange } | null> {
		this.dropProgress();
		const run: Run = { invoked: false, cancelled: false };
		this.run = run;
		const current = () => this.run === run;
		const range = clampClipRange(req.range, req.duration);
		this.extracting = true;
		this.percent = 0;
		this.remaining = null;
		this.error = null;
		const eta = createEtaEstimator(now());
		try {
			const stop = await onVideoClipProgress((p) => {
				if (!current()) return;
				this.percent = progressPercent(p.processedSec, p.totalSec);
				const left = updateEtaEstimate(eta, p.processedSec, p.totalSec, now());
				this.remaining = left === null ? null : formatRemainingTime(left);
			});
			if (!current()) {
				stop();
				return null;
			}
			this.stopProgress = stop;
			if (run.cancelled) return null;
			const answer = extractVideoClip({
				projectId: req.projectId,
				srcPath: req.sourcePath,
				destFilename: newClipFilename(),
				startSec: range.startSec,
				endSec: range.endSec,
				sourceIsHdr: req.sourceIsHdr
			});
			run.invoked = true;
			const path = await answer;
			if (!path) return null;
			// Finished just as the user cancelled, or after the dialog went: nobody takes it.
			if (!current() || run.cancelled) {
				discardClip(path, req.projectId);
				return null;
			}
			return { path, range };
		} catch (err) {
			if (current()) this.error = errorText(err);
			return null;
		} finally {
			if (current()) {
				this.dropProgress();
				this.extracting = false;
				this.run = null;
			}
		}
	}

	/** "Annuler" while extracting: the run ends when the back end answers (at once when nothing was sent yet). */
	cancel(): void {
		const run = this.run;
		if (!run || run.cancelled) return;
		run.cancelled = true;
		if (run.invoked) sendCancel();
	}

	/** The dialog closed or went away: a running extract is cancelled and its clip never handed over. */
	close(): void {
		const run = this.run;
		this.run = null;
		this.dropProgress();
		this.extracting = false;
		if (run?.invoked && !run.cancelled) sendCancel();
	}
}
