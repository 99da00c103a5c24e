// The separation's line in the status bar's job tray.
import { derived, type Readable } from 'svelte/store';
import type { StatusEntry } from '../shell/jobTray';
import { separationLaunching } from './separationLaunch';
import { cloudStep, separationProgress } from './separationProgress';

export const separationJobEntry: Readable<StatusEntry | null> = derived([separationProgress, separationLaunching], ([s, launching]): StatusEntry | null => {
	const job = s.currentJob;
	if (!job && !s.isLaunching && !launching) return null;
	const label = 'Suppression des voix';
	if (job?.status === 'failed') return { id: 'sep', label, progress: null, tone: 'error', active: false };
	if (job?.status === 'done') return { id: 'sep', label, progress: 100, tone: 'success', active: false };
	if (job?.status === 'canceled') return null;
	const percent = job?.mode === 'local' ? job.progress : cloudStep(s).percent;
	return { id: 'sep', label, progress: percent === null ? null : Math.round(percent), tone: 'progress', active: true };
});
