// The home page asks for the video import dialog through a promise; the host component mounted
// on the home route shows the dialog for the pending request and settles it with the answer.
import { writable, type Readable } from 'svelte/store';
import type { VideoImportResult } from './ports';

export interface VideoImportRequest {
	projectId: string;
	videoPath: string;
	settle(answer: VideoImportResult | null): void;
}

const pending = writable<VideoImportRequest | null>(null);
export const videoImportRequest: Readable<VideoImportRequest | null> = { subscribe: pending.subscribe };
let current: VideoImportRequest | null = null;

/** Shows the dialog; a request still open is answered "cancelled" first. Null when cancelled. */
export function requestVideoImport(projectId: string, videoPath: string): Promise<VideoImportResult | null> {
	current?.settle(null);
	return new Promise((resolve) => {
		const request: VideoImportRequest = {
			projectId,
			videoPath,
			settle: (answer) => {
				if (current !== request) return;
				current = null;
				pending.set(null);
				resolve(answer);
			}
		};
		current = request;
		pending.set(request);
	});
}
