// A running proxy job belongs to the project it was started for: opening a project of another
// source cancels it (one of the same source keeps it), and leaving the editor cancels any.
import type { Readable } from 'svelte/store';

export function cancelProxyJobsOnLeave(sourcePath: Readable<string | null>, cancelUnless: (keep: string | null) => Promise<void>): () => void {
	let previous: string | null | undefined;
	const off = sourcePath.subscribe((path) => {
		if (previous !== undefined && previous !== path && path !== null) void cancelUnless(path);
		previous = path;
	});
	return () => {
		off();
		void cancelUnless(null);
	};
}
