// The centre cut: a multichannel film mix remixed without its centre channel, where dialogue
// usually sits, added to the project as a "center-cut" stem. This module decides which tracks
// qualify, runs the back end's remix with a small job store, and replaces the track's previous cut.
import { get, writable } from 'svelte/store';
import { newId } from '../document/ids';
import type { AudioStem, AudioTrackInfo, ProjectDocument } from '../document/types';
import { invoke, listen } from '../ipc';
import { embeddedTrackLabel } from '../playback/trackLabels';
import { MEDIA_UNAVAILABLE_MESSAGE, resolveLocalOriginalPath } from '../playback/waveformSource';
import { showNotice } from '../shell/notices';
import { currentProject } from '../state/project';
import { ports } from '../state/ports';
import { errorText } from '../text';
import { appendToProject, deleteStemFilesQuietly, kickCloudIfNeeded, openProjectId, removeFromProject } from './stemJobOps';
import { addReadyStemToPlayer } from './stemImport';
import { audioJobPorts } from './ports';

export type CenterCutEligibility = 'eligible' | 'assumed' | 'ineligible';

const CENTER_CUT_PROGRESS_EVENT = 'center-cut://progress';

const ELIGIBLE_LAYOUTS = new Set([
	'3.0', '4.0', '3.1', '5.0', '5.0(side)', '4.1', '5.1', '5.1(side)', '6.0', '3.1.2', 'hexagonal', '6.1', '6.1(back)', '7.0',
	'7.0(front)', '7.1', '7.1(wide)', '7.1(wide-side)', '5.1.2', '5.1.2(back)', 'octagonal', '5.1.4', '7.1.2', '7.1.4', '7.2.3',
	'9.1.4', '9.1.6', 'hexadecagonal', '22.2'
]);
const INELIGIBLE_LAYOUTS = new Set(['stereo', '2.1', '3.0(back)', 'quad', 'quad(side)', '2.2', '6.0(front)', '6.1(front)', 'cube', 'binaural', 'downmix']);

/** Whether a track has a centre channel to remove ("assumed" when its layout is unknown). */
export function centerCutEligibility(track: Pick<AudioTrackInfo, 'channels' | 'channelLayout'> | null | undefined): CenterCutEligibility {
	const channels = track?.channels;
	if (typeof channels !== 'number' || !Number.isFinite(channels) || channels <= 2) return 'ineligible';
	const layout = String(track?.channelLayout ?? '').trim();
	if (layout === '' || layout === 'unknown') return channels === 6 || channels === 8 ? 'assumed' : 'ineligible';
	if (ELIGIBLE_LAYOUTS.has(layout)) return 'eligible';
	if (INELIGIBLE_LAYOUTS.has(layout)) return 'ineligible';
	return layout.includes('+') && layout.split('+').includes('FC') ? 'eligible' : 'ineligible';
}

/** The layout the back end is told to assume for a track of unknown layout, else null. */
export function assumedLayout(track: Pick<AudioTrackInfo, 'channels' | 'channelLayout'> | null | undefined): '5.1' | '7.1' | null {
	if (centerCutEligibility(track) !== 'assumed') return null;
	return track?.channels === 8 ? '7.1' : '5.1';
}

export interface CenterCutJob {
	audioIndex: number;
	trackLabel: string;
	status: 'running' | 'success' | 'error';
	progress: number;
	error: string | null;
}

export const centerCutJob = writable<CenterCutJob | null>(null);

function isCenterCutRunning(): boolean {
	return get(centerCutJob)?.status === 'running';
}

let progressListening: Promise<unknown> | null = null;

function followProgress(): Promise<unknown> {
	progressListening ??= listen<{ percent?: number }>(CENTER_CUT_PROGRESS_EVENT, (e) => {
		const percent = Number(e.payload?.percent);
		if (!Number.isFinite(percent)) return;
		centerCutJob.update((j) => (j && j.status === 'running' ? { ...j, progress: Math.min(100, Math.max(0, percent)) } : j));
	}).catch((err) => {
		progressListening = null;
		console.warn('[center-cut] progress listener failed:', err);
	});
	return progressListening;
}

function endJob(status: 'success' | 'error', error: string | null = null): void {
	centerCutJob.update((j) => (j ? { ...j, status, error, progress: status === 'success' ? 100 : j.progress } : j));
}

function embeddedSource(doc: ProjectDocument) {
	return (doc.audio?.sources ?? []).find((s) => s.kind === 'video-embedded') ?? null;
}

function previousCut(doc: ProjectDocument, sourceId: string, audioIndex: number): AudioStem | null {
	return (doc.audio?.stems ?? []).find((s) => s.kind === 'center-cut' && s.sourceId === sourceId && s.audioIndex === audioIndex) ?? null;
}

async function saveQuietly(tag: string): Promise<void> {
	try {
		await audioJobPorts.saveProject();
	} catch (err) {
		console.error(`${tag} save failed`, err);
	}
}

function readOnly(): boolean {
	try {
		return ports.collaboration.isReadOnly();
	} catch {
		return false;
	}
}

/** Runs a centre cut of the video's track `audioIndex`; null when nothing was added. */
export async function runCenterCut(audioIndex: number, options: { quietSuccess?: boolean } = {}): Promise<{ stemId: string; filePath: string } | null> {
	const doc = get(currentProject);
	if (!doc || readOnly() || !doc.video?.source?.path) return null;
	if (audioJobPorts.exportBusy()) {
		showNotice('Un export ou une publication est en cours : attendez la fin avant de couper le canal central.', 'info', 6000);
		return null;
	}
	const source = embeddedSource(doc);
	const tracks = doc.video.videoInfo?.audioTracks ?? [];
	const track = tracks.find((t) => t.audioIndex === audioIndex);
	if (!source || !track || centerCutEligibility(track) === 'ineligible') return null;
	if (isCenterCutRunning()) {
		showNotice('Une coupe du canal central est déjà en cours.', 'info', 4000);
		return null;
	}
	const videoPath = await resolveLocalOriginalPath(doc);
	if (!videoPath) {
		showNotice(MEDIA_UNAVAILABLE_MESSAGE, 'error', 8000, { label: 'Localiser…', onClick: () => audioJobPorts.locateVideo() });
		return null;
	}
	// Another cut may have started while the video was looked for.
	if (isCenterCutRunning()) {
		showNotice('Une coupe du canal central est déjà en cours.', 'info', 4000);
		return null;
	}
	await followProgress();
	const projectId = doc.metadata.id;
	const mixBefore = get(currentProject)?.audio?.activeMix;
	centerCutJob.set({ audioIndex, trackLabel: embeddedTrackLabel(track, tracks.length), status: 'running', progress: 0, error: null });
	const old = previousCut(doc, source.id, audioIndex);
	const stemId = newId();
	let filePath: string;
	try {
		const answer = await invoke<{ filePath: string; duration: number }>('extract_center_cut_track', {
			projectId,
			videoPath,
			audioIndex,
			stemId,
			assumeLayout: assumedLayout(track),
			totalDurationSeconds: doc.video.source.duration > 0 ? doc.video.source.duration : null
		});
		filePath = answer.filePath;
	} catch (err) {
		endJob('error', `Coupe du canal central impossible : ${errorText(err)}`);
		return null;
	}
	if (openProjectId() !== projectId) {
		await deleteStemFilesQuietly(projectId, [stemId]);
		endJob('error', 'Coupe du canal central annulée : un autre projet a été ouvert pendant le calcul.');
		return null;
	}
	if (old) {
		removeFromProject(projectId, [old.id]);
		void deleteStemFilesQuietly(projectId, [old.id]);
	}
	const stem: AudioStem = { id: stemId, sourceId: source.id, kind: 'center-cut', audioIndex, filePath, isMuted: false, isSolo: false, volume: 1, status: 'ready' };
	if (!appendToProject(projectId, [stem])) {
		await deleteStemFilesQuietly(projectId, [stemId]);
		endJob('error', 'Coupe du canal central annulée : un autre projet a été ouvert pendant le calcul.');
		return null;
	}
	await saveQuietly('[center-cut]');
	kickCloudIfNeeded('[center-cut]');
	try {
		await addReadyStemToPlayer(projectId, stemId, filePath, mixBefore);
	} catch (err) {
		console.error('[center-cut] player update failed', err);
	}
	if (options.quietSuccess) centerCutJob.set(null);
	else endJob('success');
	return { stemId, filePath };
}

/** Removes a centre-cut stem and its file; saves when the project is still open. */
export async function removeCenterCutStem(stemId: string): Promise<void> {
	const doc = get(currentProject);
	if (!doc || readOnly()) return;
	const projectId = doc.metadata.id;
	removeFromProject(projectId, [stemId]);
	await deleteStemFilesQuietly(projectId, [stemId]);
	if (openProjectId() !== projectId) return;
	await saveQuietly('[center-cut]');
	kickCloudIfNeeded('[center-cut]');
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		centerCutJob.set(null);
		progressListening = null;
	}
};
