// The separation's line in the status bar's job tray.
import { derived, type Readable } from 'svelte/store';
import type { StatusEntry } from '../shell/jobTray';
import { separationLaunching } from './separationLaunch';
import { separationProgress } from './separationProgress';
import { panelText } from './separationTexts';

/**
 * The separation's percent as its panel shows it (the cloud step's, the local run's or its asset
 * download's); the job tray and the audio tab read this one source.
 */
export const separationPercent: Readable<number | null> = derived(separationProgress, (s) => {
	const percent = panelText(s, Date.now()).percent;
	return percent === null ? null : Math.round(percent);
});

export const separationJobEntry: Readable<StatusEntry | null> = derived([separationProgress, separationLaunching, separationPercent], ([s, launching, percent]): StatusEntry | null => {
	const job = s.currentJob;
	if (!job && !s.isLaunching && !launching) return null;
	const label = 'Suppression des voix';
	if (job?.status === 'failed') return { id: 'sep', label, progress: null, tone: 'error', active: false };
	if (job?.status === 'done') return { id: 'sep', label, progress: 100, tone: 'success', active: false };
	if (job?.status === 'canceled') return null;
	return { id: 'sep', label, progress: percent, tone: 'progress', active: true };
});
