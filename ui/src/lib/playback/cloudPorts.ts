// What playback needs of the cloud projects client, with "not present" defaults until that client
// plugs itself in: no bundle, and a lost cloud stream only counted in `cloudStreamReload` (the
// client's stream loader follows that count and plays the online version again).
import { writable } from 'svelte/store';

export interface PlaybackCloudPorts {
	/** The project's cloud media bundle and the stem ids it offers, or null. */
	cloudMediaBundle(projectId: string): Promise<{ bundle: string; stemIds: string[] } | null>;
	/** The cloud service's base address, used as stream base when a media status names none. */
	serviceBaseUrl(): string | null;
	/** Asks the cloud stream loader to play the cloud version again after a lost stream. */
	retryCloudStream(): void;
}

/** Counts the online streams lost for a reason other than a media error. */
export const cloudStreamReload = writable<{ seq: number }>({ seq: 0 });

export const playbackCloudPorts: PlaybackCloudPorts = {
	cloudMediaBundle: async () => null,
	serviceBaseUrl: () => null,
	retryCloudStream: () => cloudStreamReload.update((r) => ({ seq: r.seq + 1 }))
};

export function setPlaybackCloudPorts(next: Partial<PlaybackCloudPorts>): void {
	Object.assign(playbackCloudPorts, next);
}
