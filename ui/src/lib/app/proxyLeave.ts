// A running proxy job belongs to the project it was started for: when another project is shown
// (or none), a job of another source than the new project's video is cancelled, and leaving the
// editor cancels any.
import type { Readable } from 'svelte/store';

export interface ShownProject {
	projectId: string | null;
	sourcePath: string | null;
}

export function cancelProxyJobsOnLeave(shown: Readable<ShownProject>, cancelUnless: (keep: string | null) => Promise<void>): () => void {
	let previous: string | null | undefined;
	const off = shown.subscribe(({ projectId, sourcePath }) => {
		if (previous !== undefined && previous !== projectId) void cancelUnless(sourcePath);
		previous = projectId;
	});
	return () => {
		off();
		void cancelUnless(null);
	};
}
