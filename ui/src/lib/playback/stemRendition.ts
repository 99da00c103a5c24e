// A stem's audio rendition added to the cached remux or proxy the element plays, and the element
// moved onto the result at its time: the back end encodes the stem beside the other renditions
// and answers the rendition's key (a remux moves with its stem set, a proxy keeps its own).
import { get } from 'svelte/store';
import { invoke } from '../ipc';
import { getProject } from '../state/project';
import { sharedElement } from './sharedVideo';
import { pendingRestore, playedSource, sharedVideoIsCloudStream, sharedVideoSrc } from './sharedVideoStores';

const running = new Map<string, Promise<boolean>>();

/**
 * Adds the stem to the cached rendition being played and reloads the element on it, keeping its
 * time and play state. False when nothing cached plays (a plain file, a cloud stream) or the
 * player moved on meanwhile; a refusal of the back end is thrown.
 */
export function addStemRendition(projectId: string, stemId: string, stemPath: string): Promise<boolean> {
	const played = get(playedSource);
	const doc = getProject();
	const videoPath = doc?.video?.source?.path;
	if (!played?.sourceKey || get(sharedVideoIsCloudStream) || !doc || doc.metadata.id !== projectId || !videoPath) return Promise.resolve(false);
	// One addition per rendition and stem: a second ask waits for the first.
	const key = `${played.sourceKey}|${stemId}`;
	const known = running.get(key);
	if (known) return known;
	const job = (async () => {
		const allStems = (getProject()?.audio?.stems ?? [])
			.filter((s) => s.kind !== 'original' && s.status === 'ready' && s.filePath)
			.map((s) => ({ stemId: s.id, path: s.filePath }));
		const sourceKey = await invoke<string>('proxy_add_stem_rendition', { args: { sourceKey: played.sourceKey, sourcePath: videoPath, stemId, stemPath, allStems } });
		const now = get(playedSource);
		if (now?.sourceKey !== played.sourceKey || getProject()?.metadata.id !== projectId) return false;
		const el = sharedElement();
		pendingRestore.set({ time: el?.currentTime ?? 0, playing: !!el && !el.paused, projectId, sourcePath: videoPath });
		playedSource.set({ sourceKey, kind: played.kind });
		// The same address (a proxy keeps its key) is loaded again all the same: the player must read
		// the master playlist that now lists the stem.
		const next = get(sharedVideoSrc).split(played.sourceKey).join(sourceKey);
		sharedVideoSrc.set('');
		sharedVideoSrc.set(next);
		return true;
	})().finally(() => running.delete(key));
	running.set(key, job);
	return job;
}
