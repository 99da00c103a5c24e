// "Trouver manuellement": the project's video is pointed at a file the user picked. Only the
// video source is written into the user's file, so the project's other unsaved edits stay
// unsaved (and a later "Ne pas sauvegarder" still discards them).
import { get } from 'svelte/store';
import type { VideoSource } from '../../document/types';
import { currentProject, projectFilePath } from '../../state/project';
import { initVideoEmbeddedSource } from '../../state/projectSettingsOps';
import { lifeDeps } from '../lifeDeps';
import { patchProjectFile } from '../library';
import { editorMedia } from '../../playback/editorMedia';
import { baseName } from '../../text';

function freshVideoSource(path: string): VideoSource {
	return { path, filename: baseName(path), duration: 0, fps: 25, dimensions: { width: 0, height: 0 } };
}

export async function relinkMissingVideo(path: string): Promise<void> {
	const doc = get(currentProject);
	if (!doc) return;
	const id = doc.metadata.id;
	const source = freshVideoSource(path);
	const user = get(projectFilePath);
	if (user) {
		await patchProjectFile(user, (file) => {
			const video = (file.video ?? { currentTime: 0, isPlaying: false, isMuted: false, volume: 1, playbackSpeed: 1 }) as Record<string, unknown>;
			file.video = { ...video, source };
		});
	}
	// The video owner writes the source into the open project and loads it.
	await editorMedia.chooseVideo(path);
	initVideoEmbeddedSource();
	await lifeDeps.rows.updateProject(id, { videoPath: path });
	lifeDeps.list.patch(id, { videoPath: path });
}
