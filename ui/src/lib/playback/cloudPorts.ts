// What playback needs of the cloud projects client, with "not present" defaults until that client
// plugs itself in: no bundle, nothing to retry.
export interface PlaybackCloudPorts {
	/** The project's cloud media bundle and the stem ids it offers, or null. */
	cloudMediaBundle(projectId: string): Promise<{ bundle: string; stemIds: string[] } | null>;
	/** Asks the cloud stream loader to play the cloud version again after a lost stream. */
	retryCloudStream(): void;
}

export const playbackCloudPorts: PlaybackCloudPorts = {
	cloudMediaBundle: async () => null,
	retryCloudStream: () => {}
};

export function setPlaybackCloudPorts(next: Partial<PlaybackCloudPorts>): void {
	Object.assign(playbackCloudPorts, next);
}
