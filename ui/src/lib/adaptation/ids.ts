// Ids drawn for new versions and phrases: never empty, never one already used by a phrase or a
// version of the project, never a name that would reach an object's prototype as a cue key.
import { AdaptationError } from '../document/errors';
import { newId as randomId } from '../document/ids';
import type { ProjectDocument } from '../document/types';

const RESERVED = new Set(['__proto__', 'constructor', 'prototype']);

export type IdSource = () => string;

/** Every phrase and version id of the project. */
export function usedIds(project: ProjectDocument): Set<string> {
	const used = new Set<string>();
	for (const p of project.phrases) used.add(p.id);
	for (const v of project.adaptation?.versions ?? []) {
		used.add(v.id);
		for (const p of v.phrases) used.add(p.id);
	}
	return used;
}

/** Whether a drawn id may name a new version or phrase. */
export function isFreshId(id: unknown, used: ReadonlySet<string>): id is string {
	return typeof id === 'string' && id !== '' && !RESERVED.has(id) && !used.has(id);
}

/** Draws an id and adds it to `used`; DUPLICATE_ID when it cannot be used. */
export function drawId(used: Set<string>, source: IdSource = randomId): string {
	const id = source();
	if (!isFreshId(id, used)) throw new AdaptationError('DUPLICATE_ID', 'Identifiant déjà utilisé.');
	used.add(id);
	return id;
}
