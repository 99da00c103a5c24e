// Moves the media paths of a project document into new folders, keeping each file's name.
// Used after an archive import and after a duplication, whose folders hold copies of the files.

import { baseName } from '../text';

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Points every stem that is not the original sound at `stemsDir`; answers whether one moved. */
export function moveStems(doc: Json, stemsDir: string): boolean {
	const audio = doc.audio;
	if (!isObject(audio) || !Array.isArray(audio.stems)) return false;
	let changed = false;
	audio.stems = audio.stems.map((stem: unknown) => {
		if (!isObject(stem) || stem.kind === 'original' || typeof stem.filePath !== 'string' || !stem.filePath) return stem;
		const next = `${stemsDir}/${baseName(stem.filePath)}`;
		if (next === stem.filePath) return stem;
		changed = true;
		return { ...stem, filePath: next };
	});
	return changed;
}

/** Points every recorded take at `recordingsDir`; answers whether one moved. */
export function moveTakes(doc: Json, recordingsDir: string): boolean {
	const dubbing = doc.dubbing;
	if (!isObject(dubbing) || !Array.isArray(dubbing.takes)) return false;
	let changed = false;
	dubbing.takes = dubbing.takes.map((take: unknown) => {
		if (!isObject(take) || typeof take.filePath !== 'string' || !take.filePath) return take;
		const next = `${recordingsDir}/${baseName(take.filePath)}`;
		if (next === take.filePath) return take;
		changed = true;
		return { ...take, filePath: next };
	});
	return changed;
}

/** Points an extracted clip used as the video source at `clipsDir`. */
export function moveClip(doc: Json, clipsDir: string): boolean {
	const video = doc.video;
	if (!isObject(video) || !isObject(video.source) || !isObject(video.source.clip)) return false;
	const source = video.source;
	if (typeof source.path !== 'string') return false;
	const name = baseName(source.path);
	if (!name) return false;
	const next = `${clipsDir}/${name}`;
	if (next === source.path) return false;
	video.source = { ...source, path: next };
	return true;
}
