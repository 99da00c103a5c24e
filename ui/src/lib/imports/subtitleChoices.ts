// The role and track choices of the two subtitle dialogs.
import type { Role, Track } from '../document/types';
import type { SubtitleTrackInfo } from './services';
import { NEW_SUBTITLE_ROLE, SUBTITLE_ROLE_NAME } from './subtitleImport';

export const NEW_ROLE_LABEL = `+ Créer un rôle "${SUBTITLE_ROLE_NAME}"`;
export const TRACK_TO_CREATE_LABEL = 'Piste 1 (sera créée)';

export const rolesInDisplayOrder = (roles: readonly Role[]) => [...roles].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0));

export function roleOptions(roles: readonly Role[]): Array<{ value: string; label: string }> {
	return [...rolesInDisplayOrder(roles).map((r) => ({ value: r.id, label: r.name })), { value: NEW_SUBTITLE_ROLE, label: NEW_ROLE_LABEL }];
}

export function trackOptions(tracks: readonly Track[]): Array<{ value: string; label: string }> {
	if (tracks.length === 0) return [{ value: '0', label: TRACK_TO_CREATE_LABEL }];
	return tracks.map((t) => ({ value: String(t.id), label: t.name }));
}

/** The role choice kept while the dialog is open: the first role when the chosen one is gone. */
export function keptRole(choice: string | null, roles: readonly Role[]): string {
	if (choice === NEW_SUBTITLE_ROLE) return choice;
	if (choice !== null && roles.some((r) => r.id === choice)) return choice;
	return rolesInDisplayOrder(roles)[0]?.id ?? NEW_SUBTITLE_ROLE;
}

export function keptTrack(choice: number | null, tracks: readonly Track[]): number {
	if (choice !== null && tracks.some((t) => t.id === choice)) return choice;
	return tracks[0]?.id ?? 0;
}

export const plural = (n: number, one: string, many: string) => (n > 1 ? many : one);

/** "Français · subrip · forcé", or the language, or "Piste 3". */
export function subtitleTrackLabel(track: SubtitleTrackInfo): string {
	const name = track.title || track.language || `Piste ${track.subtitleIndex + 1}`;
	return [name, track.codec, ...(track.forced ? ['forcé'] : [])].join(' · ');
}

/** Ticked at first: the default track, or the only one. */
export function initialTicks(tracks: readonly SubtitleTrackInfo[]): boolean[] {
	return tracks.map((t) => t.default === true || tracks.length === 1);
}
