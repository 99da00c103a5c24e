// The client stores the splash hand-off fills in the main window.
import { writable } from 'svelte/store';
import type { ProjectRecord, ShellUser } from './ports';

export interface SplashPayloadProject {
	lastOpened: string;
	createdAt: string;
	updatedAt: string;
	[key: string]: unknown;
}

export interface SplashPayload {
	projects: SplashPayloadProject[];
	currentUser: ShellUser | null;
}

export const cachedProjects = writable<ProjectRecord[]>([]);
export const currentUser = writable<ShellUser | null>(null);
export const splashPayloadApplied = writable(false);

/** Sets the three stores from a payload at once; a null payload changes nothing. */
export function applySplashPayload(payload: SplashPayload | null | undefined): boolean {
	if (!payload) return false;
	const projects = (Array.isArray(payload.projects) ? payload.projects : []).map(
		(p) =>
			({
				...p,
				lastOpened: new Date(p.lastOpened),
				createdAt: new Date(p.createdAt),
				updatedAt: new Date(p.updatedAt)
			}) as ProjectRecord
	);
	cachedProjects.set(projects);
	currentUser.set(payload.currentUser ?? null);
	splashPayloadApplied.set(true);
	return true;
}

function iso(value: unknown): string {
	const date = value instanceof Date ? value : new Date(String(value));
	return Number.isNaN(date.getTime()) ? String(value) : date.toISOString();
}

/** The splash side: dates back to ISO-8601 strings. */
export function buildSplashPayload(projects: ProjectRecord[], user: ShellUser | null): SplashPayload {
	return {
		projects: projects.map((p) => ({ ...p, lastOpened: iso(p.lastOpened), createdAt: iso(p.createdAt), updatedAt: iso(p.updatedAt) })),
		currentUser: user
	};
}
