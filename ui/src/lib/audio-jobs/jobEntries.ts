// The status bar tray's entries of the centre cut and of the transcription.
import { derived, type Readable } from 'svelte/store';
import type { StatusEntry } from '../shell/jobTray';
import { centerCutJob } from './centerCut';
import { stageText } from './transcriptionTexts';
import { transcription } from './transcriptionStore';

export const centerCutEntry: Readable<StatusEntry | null> = derived(centerCutJob, (job): StatusEntry | null => {
	if (!job) return null;
	const label = 'Coupe du canal central';
	if (job.status === 'running') return { id: 'center-cut', label, progress: Math.round(job.progress), tone: 'progress', active: true };
	return { id: 'center-cut', label, progress: job.status === 'success' ? 100 : null, tone: job.status === 'success' ? 'success' : 'error', active: false };
});

export const transcriptionEntry: Readable<StatusEntry | null> = derived(transcription, (state): StatusEntry | null => {
	const job = state.currentJob;
	if (!state.isLaunching && (!job || job.dismissed || job.resuming)) return null;
	const stage = stageText(state);
	const status = job?.status;
	const tone = status === 'failed' ? 'error' : status === 'done' || status === 'done_partial' ? 'success' : 'progress';
	const percent = stage.percent === null ? null : Math.round(stage.percent);
	return { id: 'tr', label: 'Transcription', progress: percent, tone, active: tone === 'progress' };
});
