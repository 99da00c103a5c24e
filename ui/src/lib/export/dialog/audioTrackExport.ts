// The audio track export: the sound heard in the editor, cut to the whole band, a range or one
// file per loop, written by the back end's audio export as WAV or MP3.
import type { ProjectDocument } from '../../document/types';
import { invoke } from '../../ipc';
import { exportBackend } from '../engine/backend';
import { exportVolume, isCustomVo, prepareCustomVo, resolveAudioSource } from '../engine/audio';
import { planAudioJobs } from '../engine/estimates';
import { describeRemainingFiles, ensureExportFolder, resolveExportFolder } from '../engine/folders';
import { get } from 'svelte/store';
import { editorMode } from '../../state/projectStores';
import { exportBaseName } from '../names';
import { emptyProgress, exportCancelRequested, exportError, exportInfo, exportProgress, exportResult, isExporting, resetExportState } from '../overlay/exportStores';
import { exportableLength } from '../../document/bandSpan';

export interface AudioTrackOptions {
	exportMode: string;
	selectedLoopIds: string[];
	loopPreRollSec?: number;
	loopPostRollSec?: number;
	inPoint: number;
	outPoint: number;
	format: string;
	onProgress?: (processedSec: number, totalSec: number) => void;
	onJobStart?: (job: { loopLabel: string | null; inPoint: number; outPoint: number; currentFile: number; totalFiles: number }) => void;
	cancelled?: () => boolean;
}

export interface AudioTrackResult {
	files: { path: string; loopLabel: string | null; loopIndex: number | null; durationSec: number }[];
	directory: string | null;
	cancelled: boolean;
}

export const MUTED_MIX = "Le mix est muté : réactivez le son avant d'exporter l'audio.";
const NO_AUDIO_SOURCE = 'Aucune source audio à exporter : chargez une vidéo ou une piste audio.';
const CANCEL_POLL_MS = 200;

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/'))) || '/';

export async function exportAudioTrack(project: ProjectDocument, o: AudioTrackOptions): Promise<AudioTrackResult> {
	const gain = exportVolume(project);
	if (gain <= 0) throw new Error(MUTED_MIX);
	const folder = await resolveExportFolder(project);
	await ensureExportFolder(folder);
	const total = exportableLength(project);
	const jobs = planAudioJobs({
		exportMode: o.exportMode,
		loops: project.loops ?? [],
		selectedLoopIds: o.selectedLoopIds,
		resolvedFolder: folder,
		baseName: exportBaseName(project),
		format: o.format,
		totalDuration: total,
		inPoint: o.inPoint,
		outPoint: o.outPoint,
		loopPreRollSec: o.loopPreRollSec,
		loopPostRollSec: o.loopPostRollSec
	});
	if (!jobs.length) return { files: [], directory: null, cancelled: false };
	const lastOut = Math.max(...jobs.map((j) => j.outPoint));
	const cancelled = () => o.cancelled?.() === true;
	let render: string | null = null;
	const files: AudioTrackResult['files'] = [];
	let stopped = false;
	const unlisten = await exportBackend.listen<{ processedSec: number; totalSec: number }>('audio-export-progress', (p) =>
		o.onProgress?.(p.processedSec, p.totalSec)
	);
	const poll = setInterval(() => {
		if (!stopped && cancelled()) {
			stopped = true;
			// The voice-over render comes first: its cancel stops it as the export's stops the files.
			void exportBackend.cancelCustomVo().catch(() => {});
			void invoke('cancel_audio_export').catch(() => {});
		}
	}, CANCEL_POLL_MS);
	try {
		if (isCustomVo(project)) {
			try {
				render = await prepareCustomVo(project, lastOut, (f) => o.onProgress?.(f * lastOut, lastOut));
			} catch (err) {
				if (cancelled()) return { files, directory: null, cancelled: true };
				throw err;
			}
		}
		const source = resolveAudioSource(project, render);
		if (!source) throw new Error(NO_AUDIO_SOURCE);
		for (let i = 0; i < jobs.length; i++) {
			if (cancelled()) return { files, directory: files.length > 1 ? parentOf(files[0].path) : null, cancelled: true };
			const job = jobs[i];
			o.onJobStart?.({ loopLabel: job.loopLabel, inPoint: job.inPoint, outPoint: job.outPoint, currentFile: i + 1, totalFiles: jobs.length });
			let written: boolean;
			try {
				written = await invoke<boolean>('run_audio_export', {
					args: {
						inputPath: source.inputPath,
						// null for a stem file: it has one audio stream, which the back end reads as 0
						embeddedAudioIndex: source.embeddedAudioIndex,
						inPoint: job.inPoint,
						outPoint: job.outPoint,
						format: o.format,
						gain,
						destPath: job.outputPath
					}
				});
			} catch (err) {
				if (!files.length) throw err;
				const text = err instanceof Error ? err.message : String(err);
				throw new Error(`${text}\n${describeRemainingFiles(files.map((f) => f.path))}`);
			}
			if (!written) return { files, directory: files.length > 1 ? parentOf(files[0].path) : null, cancelled: true };
			files.push({ path: job.outputPath, loopLabel: job.loopLabel, loopIndex: job.loopIndex, durationSec: job.outPoint - job.inPoint });
		}
		return { files, directory: files.length > 1 ? parentOf(files[0].path) : null, cancelled: false };
	} finally {
		clearInterval(poll);
		unlisten();
		if (render) void exportBackend.discardCustomVo(render).catch(() => {});
	}
}

/** The export view counts an audio file's progress in milliseconds (its frame counters). */
const ms = (sec: number) => Math.max(0, Math.round((Number.isFinite(sec) ? sec : 0) * 1000));

/**
 * The audio export as the editor runs it: the export view's stores fed with the files'
 * progress, a cancel taken from its button, the result left for the view.
 */
export async function runAudioTrackExport(
	project: ProjectDocument,
	o: Omit<AudioTrackOptions, 'onProgress' | 'onJobStart' | 'cancelled'>
): Promise<AudioTrackResult> {
	resetExportState();
	exportProgress.set({ ...emptyProgress(), kind: 'audio', audioFormat: o.format });
	isExporting.set(true);
	editorMode.set('export');
	try {
		const res = await exportAudioTrack(project, {
			...o,
			onProgress: (done, total) => exportProgress.update((p) => ({ ...p, currentFrame: ms(done), totalFrames: ms(total) })),
			onJobStart: (j) =>
				exportProgress.update((p) => ({
					...p,
					currentFile: j.currentFile,
					totalFiles: j.totalFiles,
					currentLoopLabel: j.loopLabel,
					currentJobInPoint: j.inPoint,
					currentJobOutPoint: j.outPoint,
					currentFrame: 0,
					totalFrames: ms(j.outPoint - j.inPoint)
				})),
			cancelled: () => get(exportCancelRequested)
		});
		exportResult.set({ files: res.files, directory: res.directory });
		if (res.cancelled) exportInfo.set('Export annulé.');
		return res;
	} catch (err) {
		exportError.set(err instanceof Error && err.message ? err.message : String(err || 'Export audio échoué.'));
		throw err;
	} finally {
		isExporting.set(false);
	}
}
