// Per-project export choices: each change is one to save.
import { deepCopy } from '../document/clone';
import { sameContent } from '../document/equal';
import type { ProjectExport } from '../document/types';
import { currentProject, getProject, isDirty, stamp } from './project';
import { write } from './settingsWrite';

/** Merges per-project export choices; a changed choice (the output name) is a change to save. */
export function updateProjectExport(changes: Partial<ProjectExport>): boolean {
	return write(
		(doc) => {
			const exp = { ...doc.export, ...deepCopy(changes ?? {}) };
			return sameContent(exp, doc.export) ? null : { ...doc, export: exp };
		},
		{ dirty: true, stamp: true }
	);
}

/** The exported files' base name; an empty name removes it (the project's slug is used). */
export function setExportOutputFilename(name: string): boolean {
	const trimmed = name.trim();
	return write(
		(doc) => {
			if ((doc.export?.outputFilename ?? '') === trimmed && (trimmed || !('outputFilename' in (doc.export ?? {})))) return null;
			const { outputFilename: _old, ...rest } = doc.export ?? {};
			return { ...doc, export: trimmed ? { ...rest, outputFilename: trimmed } : rest };
		},
		{ dirty: true, stamp: true }
	);
}

export function setTimelineBgColor(color: string): boolean {
	return write(
		(doc) => (doc.export?.previewTimelineBgColor === color ? null : { ...doc, export: { ...doc.export, previewTimelineBgColor: color } }),
		{ dirty: true, stamp: true }
	);
}

export function setForceBoldAll(on: boolean): boolean {
	const doc = getProject();
	if (!doc) return false;
	const changed = (doc.export?.forceBoldAll ?? false) !== on;
	currentProject.set(
		changed ? stamp({ ...doc, export: { ...doc.export, forceBoldAll: on } }) : { ...doc, export: { ...doc.export, forceBoldAll: on } }
	);
	isDirty.set(true);
	return changed;
}
