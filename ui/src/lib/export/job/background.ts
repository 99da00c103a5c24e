// The video export run in the background: its options from the request the dialog built, its
// callbacks into the job state and the live preview, and its end (completion sound, desktop
// notification, history).
import { get, writable } from 'svelte/store';
import type { ProjectDocument } from '../../document/types';
import { invoke } from '../../ipc';
import { isPermissionGranted, requestPermission, sendNotification } from '../../desktop/notifications';
import { activeAudioEngine, appPreferences } from '../../state/preferences';
import { baseName } from '../../text';
import { lockExportAppearance, unlockExportAppearance } from '../exportSettings';
import type { BandExportRequest } from '../requests';
import { readSidebarWidth } from '../../band/sidebarWidth';
import { showNotice } from '../../shell/notices';
import { failureMessage } from '../../text';
import { runVideoExport } from '../engine/videoExport';
import type { CaptureSurface } from '../engine/tiles';
import { addExportHistory } from './history';
import { presentationLink } from './presentationLink';
import { clearLivePreview, previewBandStart, previewBandTile, previewVoiceMap } from './livePreview';
import {
	failVideoExportJob,
	finishVideoExportJob,
	requestVideoExportCancel,
	setVideoExportEncoder,
	setVideoExportPlan,
	startVideoExportJob,
	updateVideoExportJob,
	videoExportJob
} from './videoExportJob';

// The clock and the completion sound's player: the tests' seam (`testing.replaceIo`).
interface BackgroundIo {
	now(): number;
	sleep(ms: number): Promise<void>;
	playFile(url: string, volume: number): Promise<void>;
}

function defaultIo(): BackgroundIo {
	return {
		now: () => Date.now(),
		sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
		playFile: async (url, volume) => {
			const a = new Audio(url);
			a.volume = volume;
			await a.play();
		}
	};
}

let io: BackgroundIo = defaultIo();

const EXPORT_CANCELLED = 'Export annulé.';

export const PUBLISHING_WARNING =
	'Une publication de lien de présentation est en cours. Attendez qu’elle se termine avant de lancer un export vidéo.';

/** The warning of the last failed background export ("" when none). */
const videoExportWarning = writable('');

let cancelFlag = false;
let soundPlaying = false;
let running = false;

export function isVideoExportRunning(): boolean {
	return running;
}

/** A video export runs or a presentation link is being published. */
export function isExportBusy(): boolean {
	return running || presentationLink.publishing();
}

export async function playCompletionSound(): Promise<void> {
	soundPlaying = true;
	try {
		// The engine actually running decides: a native engine chosen but not (yet) started has
		// no output to play the sound on.
		if (get(activeAudioEngine).active === 'native') {
			await invoke('audio_completion_sound', { selection: get(appPreferences).audioOutput });
			await io.sleep(1200);
		} else {
			await io.playFile('/completion.wav', 0.5);
		}
	} catch {
		// no sound
	} finally {
		soundPlaying = false;
	}
}

let permissionAsked = false;

export async function notifyExportDone(o: { projectName: string; filePaths: readonly string[]; pluralLabel: string }, failureTag = '[export] notification impossible:'): Promise<void> {
	try {
		let granted = await isPermissionGranted();
		if (!granted && !permissionAsked) {
			permissionAsked = true;
			granted = (await requestPermission()) === 'granted';
		}
		if (!granted) return;
		const body = o.filePaths.length === 1 ? baseName(o.filePaths[0]) || 'Fichier exporté' : `${o.filePaths.length} ${o.pluralLabel}`;
		await sendNotification({ title: `Export terminé : ${o.projectName}`, body });
	} catch (err) {
		console.warn(failureTag, err);
	}
}

export interface BackgroundExportRequest {
	/** The project as exported (its language scope, its media for this export). */
	project: ProjectDocument;
	request: BandExportRequest;
	captureSurface: CaptureSurface;
	onSettled?(outcome: 'cancelled' | 'done' | 'failed'): void;
	cleanup?(): void | Promise<void>;
}

export async function startBackgroundVideoExport(req: BackgroundExportRequest): Promise<void> {
	if (presentationLink.publishing()) {
		void showNotice(PUBLISHING_WARNING, 'warn', 5000);
		return;
	}
	const r = req.request;
	lockExportAppearance(readSidebarWidth());
	running = true;
	cancelFlag = false;
	const project = req.project;
	startVideoExportJob(project.metadata.id, project.metadata.name, io.now());
	clearLivePreview();
	videoExportWarning.set('');
	const now = () => io.now();
	try {
		const result = await runVideoExport({
			project,
			format: r.aspect,
			quality: r.quality,
			fps: r.fps,
			encoder: r.encoder,
			videoBitrateKbps: r.videoBitrateKbps,
			exportMode: r.mode,
			selectedLoopIds: r.loopIds,
			selectedTrackIds: r.trackIds,
			loopPreRollSec: r.loopPreRollSec,
			loopPostRollSec: r.loopPostRollSec,
			includeAudio: r.sound,
			inPoint: r.range.inPoint,
			outPoint: r.range.outPoint,
			outputFolderOverride: r.folder,
			captureSurface: req.captureSurface,
			cancelled: () => cancelFlag,
			onPlan: (plan) => setVideoExportPlan(plan),
			onEncoder: (name) => setVideoExportEncoder(name, now()),
			onProgress: (frame, totalFrames, file, totalFiles, stats) =>
				updateVideoExportJob(
					{
						currentFrame: frame,
						totalFrames,
						currentFile: file,
						totalFiles,
						stats,
						...(stats.fps !== null || stats.speed !== null || stats.totalSize !== null ? { phase: 'encoding' as const } : {})
					},
					now()
				),
			onAudioPrepareProgress: (ratio) => updateVideoExportJob({ phase: 'audio', audioRatio: ratio }, now()),
			onPrerenderProgress: (done, total) =>
				updateVideoExportJob({ phase: total > 0 && done >= total ? 'encoding' : 'prerender', prerenderTile: done, prerenderTiles: total }, now()),
			onJobStart: (job) => updateVideoExportJob({ currentLoopLabel: job.loopLabel, currentFrame: 0 }, now()),
			onChunkStart: (chunk, count) => updateVideoExportJob({ currentChunk: chunk, totalChunks: count }, now()),
			onFinalizing: (active) => active && updateVideoExportJob({ phase: 'finalizing' }, now()),
			onDownscaleProgress: (f) => updateVideoExportJob({ phase: f < 1 ? 'downscaling' : 'encoding', downscaleRatio: f }, now()),
			stage: { onVoiceMap: previewVoiceMap, onBandStart: previewBandStart, onBandTile: previewBandTile }
		});
		if (!result || result.files.length === 0) {
			finishVideoExportJob(null, now());
			if (cancelFlag) void showNotice(EXPORT_CANCELLED, 'info', 3000);
			req.onSettled?.('cancelled');
			return;
		}
		await playCompletionSound();
		finishVideoExportJob(result, now());
		addExportHistory(result.files, 'video', project.metadata.id, now());
		void notifyExportDone({ projectName: project.metadata.name, filePaths: result.files.map((f) => f.path), pluralLabel: 'vidéos exportées' });
		req.onSettled?.('done');
	} catch (err) {
		console.error('[export vidéo] échec en arrière-plan:', err);
		const text = failureMessage(err, "L'export vidéo a échoué.");
		failVideoExportJob(text);
		videoExportWarning.set(text);
		req.onSettled?.('failed');
	} finally {
		running = false;
		unlockExportAppearance();
		cancelFlag = false;
		try {
			await req.cleanup?.();
		} catch {
			// a leftover download
		}
	}
}

export function cancelBackgroundVideoExport(): void {
	if (!get(videoExportJob).active || soundPlaying) return;
	requestVideoExportCancel(io.now());
	cancelFlag = true;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Another clock or sound player, until `reset`. */
	replaceIo(next: Partial<BackgroundIo>): void {
		io = { ...io, ...next };
	},
	reset(): void {
		io = defaultIo();
		cancelFlag = false;
		soundPlaying = false;
		running = false;
		permissionAsked = false;
	}
};
