// The names and avatars of every user met in members, rosters, invitations, mentions and
// recent collaborators, so that a view can name a user id it was only given.
import { get, writable, type Readable } from 'svelte/store';

export interface DirectoryEntry {
	name: string;
	avatarUrl?: string;
}

export interface UserDirectory {
	byUser: Record<string, DirectoryEntry>;
}

export interface KnownUser {
	userId?: unknown;
	name?: unknown;
	avatarUrl?: unknown;
}

const store = writable<UserDirectory>({ byUser: {} });
export const userDirectory: Readable<UserDirectory> = { subscribe: store.subscribe };

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * Records users: a non-empty name replaces the stored one, an empty one keeps it; an avatar is
 * stored only when given. Nothing is published when nothing changed.
 */
export function rememberUsers(users: readonly KnownUser[]): void {
	const current = get(store).byUser;
	let next: Record<string, DirectoryEntry> | null = null;
	for (const user of users) {
		if (!nonEmpty(user?.userId)) continue;
		const id = user.userId;
		const before = (next ?? current)[id];
		const name = nonEmpty(user.name) ? user.name : (before?.name ?? '');
		const avatarUrl = nonEmpty(user.avatarUrl) ? user.avatarUrl : before?.avatarUrl;
		if (before && before.name === name && before.avatarUrl === avatarUrl) continue;
		next ??= { ...current };
		next[id] = avatarUrl === undefined ? { name } : { name, avatarUrl };
	}
	if (next) store.set({ byUser: next });
}

export function userDirectoryEntry(userId: string): DirectoryEntry | null {
	return get(store).byUser[userId] ?? null;
}

export function resetUserDirectory(): void {
	store.set({ byUser: {} });
}
