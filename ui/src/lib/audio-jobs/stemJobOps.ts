// The project edits of the centre cut and the audio import: new stems and sources appended, old
// ones removed with their files, the active mix kept clear of what is gone. None of these is an
// undo step: a stem's file cannot come back with an undo.
import { get } from 'svelte/store';
import type { AudioMix, AudioSource, AudioStem, ProjectDocument } from '../document/types';
import { invoke } from '../ipc';
import { currentProject, isDirty, stamp } from '../state/project';
import { ports } from '../state/ports';

export function openProjectId(): string | null {
	return get(currentProject)?.metadata.id ?? null;
}

function write(fn: (doc: ProjectDocument) => ProjectDocument | null): boolean {
	const doc = get(currentProject);
	if (!doc) return false;
	const next = fn(doc);
	if (!next) return false;
	currentProject.set(stamp(next));
	isDirty.set(true);
	return true;
}

const withAudio = (doc: ProjectDocument, changes: Partial<ProjectDocument['audio']>): ProjectDocument => ({
	...doc,
	audio: { ...doc.audio, ...changes }
});

/** Deletes stem files of a project in the background; a file already gone is no failure. */
export function deleteStemFilesQuietly(projectId: string, stemIds: readonly string[]): Promise<void> {
	return Promise.all(stemIds.map((stemId) => invoke('delete_stem_file', { projectId, stemId }).catch(() => {}))).then(() => {});
}

function mixWithout(mix: AudioMix | undefined, gone: ReadonlySet<string>): AudioMix | undefined {
	if (!mix?.entries) return mix;
	const entries = mix.entries.filter((e) => !(e.source?.kind === 'stem' && gone.has(e.source.stemId)));
	return entries.length === mix.entries.length ? mix : { ...mix, entries };
}

/**
 * Removes stems (and sources) from the open project when it is `projectId`; the active mix loses
 * its entries on them. Answers whether the project changed.
 */
export function removeFromProject(projectId: string, stemIds: readonly string[], sourceIds: readonly string[] = []): boolean {
	const stems = new Set(stemIds);
	const sources = new Set(sourceIds);
	return write((doc) => {
		if (doc.metadata.id !== projectId) return null;
		const before = doc.audio?.stems ?? [];
		const keptStems = before.filter((s) => !stems.has(s.id));
		const beforeSources = doc.audio?.sources ?? [];
		const keptSources = beforeSources.filter((s) => !sources.has(s.id));
		if (keptStems.length === before.length && keptSources.length === beforeSources.length) return null;
		return withAudio(doc, { stems: keptStems, sources: keptSources, activeMix: mixWithout(doc.audio?.activeMix, stems) });
	});
}

/** Appends stems (and sources) to the open project when it is `projectId`. */
export function appendToProject(projectId: string, newStems: readonly AudioStem[], newSources: readonly AudioSource[] = []): boolean {
	return write((doc) => {
		if (doc.metadata.id !== projectId) return null;
		return withAudio(doc, {
			sources: [...(doc.audio?.sources ?? []), ...newSources],
			stems: [...(doc.audio?.stems ?? []), ...newStems]
		});
	});
}

/** Restarts the cloud media generation of a cloud project; a failure is only logged. */
export function kickCloudIfNeeded(tag: string): void {
	const doc = get(currentProject);
	if (!doc || !ports.collaboration.isCloudProject(doc.metadata.id)) return;
	try {
		ports.collaboration.kickCloudMedia(doc);
	} catch (err) {
		console.error(`${tag} kickCloudMedia failed:`, err);
	}
}

/** The separated stems (anything but "original") of the open project's embedded source. */
export function separatedStemsCount(projectId: string): number {
	const doc = get(currentProject);
	if (!doc || doc.metadata.id !== projectId) return 0;
	const source = (doc.audio?.sources ?? []).find((s) => s.kind === 'video-embedded');
	if (!source) return 0;
	return (doc.audio?.stems ?? []).filter((s) => s.sourceId === source.id && s.kind !== 'original').length;
}
