// Which version of a project's video the editor plays: the local original or the online stream,
// from the user's choice for the project, whether the original is on this computer and the state
// of the project's cloud media (asked of the cloud projects client through its port).
import type { ProjectDocument } from '../document/types';
import { playbackCloudPorts } from './cloudPorts';
import { resolveLocalOriginalPath, waveformSourcePorts } from './waveformSource';

export type VideoSourcePreference = 'original' | 'online';
export type PlaybackMode = 'local' | 'stream' | 'preparing' | 'unavailable';

export interface CloudMediaForPlayback {
	mode: PlaybackMode;
	streamBaseUrl: string | null;
	shareMediaKey: string | null;
	localPath: string | null;
}

/** The source to play for a choice, a local original found or not, and the cloud media status. */
export function playbackMode(preference: string | null | undefined, localFound: boolean, status: string): PlaybackMode {
	if ((preference ?? 'original') === 'original') {
		if (localFound) return 'local';
		return status === 'ready' ? 'stream' : status === 'preparing' ? 'preparing' : 'unavailable';
	}
	if (status === 'ready') return 'stream';
	if (status === 'preparing') return 'preparing';
	return localFound ? 'local' : 'unavailable';
}

export async function resolveCloudMediaForPlayback(
	doc: ProjectDocument,
	preference: VideoSourcePreference | null | undefined
): Promise<CloudMediaForPlayback> {
	const localPath = await resolveLocalOriginalPath(doc);
	if ((preference ?? 'original') === 'original' && localPath) return { mode: 'local', streamBaseUrl: null, shareMediaKey: null, localPath };
	let status = 'none';
	let streamBaseUrl: string | null = null;
	let shareMediaKey: string | null = null;
	try {
		const s = await waveformSourcePorts.fetchMediaStatus(doc.metadata.id);
		status = s.status;
		if (status === 'ready') {
			streamBaseUrl = s.streamBaseUrl || playbackCloudPorts.serviceBaseUrl();
			shareMediaKey = s.shareMediaKey ?? null;
		}
	} catch (err) {
		console.warn('[cloud-media] statut média indisponible, repli hors ligne:', err);
	}
	return { mode: playbackMode(preference, !!localPath, status), streamBaseUrl, shareMediaKey, localPath };
}
