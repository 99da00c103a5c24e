// The client stores the splash hand-off fills in the main window.
import { writable, type Writable } from 'svelte/store';
import { shellPorts, type ProjectRecord, type ShellUser } from './ports';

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
/** The signed-in user, kept by the account port (sign-in and sign-out write the same store). */
export const currentUser: Writable<ShellUser | null> = {
	subscribe: (run, invalidate) => shellPorts.account.currentUser.subscribe(run, invalidate),
	set: (value) => shellPorts.account.currentUser.set(value),
	update: (change) => shellPorts.account.currentUser.update(change)
};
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
