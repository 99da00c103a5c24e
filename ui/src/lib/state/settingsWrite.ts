// The one writer under the settings operations: none records a history step;
// each says whether it marks the project as modified ("dirty") and whether it
// refreshes `metadata.updatedAt` ("stamp").
import type { ProjectDocument } from '../document/types';
import { ports } from './ports';
import { currentProject, getProject, isDirty, stamp } from './project';

interface WriteOptions {
	dirty: boolean;
	stamp: boolean;
}

export function write(fn: (doc: ProjectDocument) => ProjectDocument | null | undefined, options: WriteOptions): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	currentProject.set(options.stamp ? stamp(next) : next);
	if (options.dirty) isDirty.set(true);
	return true;
}

export function clamp(v: number, lo: number, hi: number): number {
	return Math.min(hi, Math.max(lo, v));
}

/** A cloud project's media follow a change of its video or stems. */
export function kickIfCloud(doc: ProjectDocument | null): void {
	if (!doc || !ports.collaboration.isCloudProject(doc.metadata.id)) return;
	try {
		ports.collaboration.kickCloudMedia(doc);
	} catch (err) {
		console.error('[project-store] kickCloudMedia failed:', err);
	}
}
