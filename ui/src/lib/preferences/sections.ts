// The sections of the preferences dialog, the confirmations that can be turned off, and the
// opener the rail, the menubar and the home page call.
import { writable, type Readable } from 'svelte/store';

export type SectionId =
	| 'general'
	| 'accessibility'
	| 'shortcuts'
	| 'timeline'
	| 'playback'
	| 'audio'
	| 'correction'
	| 'save'
	| 'export'
	| 'cache'
	| 'discord'
	| 'channel';

export interface SectionDescriptor<Id extends string = string> {
	id: Id;
	label: string;
	group: string;
}

export const PREFERENCES_SECTIONS: readonly SectionDescriptor<SectionId>[] = [
	{ id: 'general', label: 'Général', group: 'Application' },
	{ id: 'accessibility', label: 'Apparence', group: 'Application' },
	{ id: 'shortcuts', label: 'Raccourcis', group: 'Application' },
	{ id: 'timeline', label: 'Timeline', group: 'Édition' },
	{ id: 'playback', label: 'Lecture', group: 'Édition' },
	{ id: 'audio', label: 'Audio', group: 'Édition' },
	{ id: 'correction', label: 'Correction', group: 'Édition' },
	{ id: 'save', label: 'Sauvegarde', group: 'Fichiers' },
	{ id: 'export', label: 'Préréglages', group: 'Fichiers' },
	{ id: 'cache', label: 'Cache vidéo', group: 'Fichiers' },
	{ id: 'discord', label: 'Discord', group: 'Services' },
	{ id: 'channel', label: 'Mise à jour', group: 'Services' }
];

/**
 * The rows shown: "Audio" only where native audio output exists and its section is present,
 * "Correction" once its section is present.
 */
export function visibleSections(options: { nativeAudio: boolean; audioSection: boolean; correctionSection: boolean }): SectionDescriptor<SectionId>[] {
	return PREFERENCES_SECTIONS.filter((s) => {
		if (s.id === 'audio') return options.nativeAudio && options.audioSection;
		if (s.id === 'correction') return options.correctionSection;
		return true;
	});
}

/** Arrow Down and Up move through the sections, wrapping; null leaves the key alone. */
export function sectionKeyTarget(index: number, key: string, count: number, navDisabled: boolean): number | null {
	if (count === 0 || (key !== 'ArrowDown' && key !== 'ArrowUp')) return null;
	if (navDisabled) return index;
	const step = key === 'ArrowDown' ? 1 : -1;
	return (((index + step) % count) + count) % count;
}

/** Keys of the confirmations whose "Ne plus demander" is kept in `dismissedDialogs`. */
export const DismissibleDialog = {
	REPLACE_VIDEO: 'replace-video',
	PROJECT_DELETE: 'project-delete',
	CACHE_DELETE_ONE: 'cache-delete-one',
	CACHE_PURGE_ALL: 'cache-purge-all'
} as const;
export type DismissibleDialog = (typeof DismissibleDialog)[keyof typeof DismissibleDialog];

export interface PreferencesRequest {
	open: boolean;
	section: SectionId;
	/** Grows with each request, so asking again for an open dialog moves it to the section. */
	serial: number;
}

const request = writable<PreferencesRequest>({ open: false, section: 'general', serial: 0 });
export const preferencesRequest: Readable<PreferencesRequest> = { subscribe: request.subscribe };

/** Opens the preferences dialog on a section ("general" unless told). */
export function openPreferences(section: SectionId = 'general'): void {
	request.update((r) => ({ open: true, section, serial: r.serial + 1 }));
}

export function closePreferences(): void {
	request.update((r) => ({ ...r, open: false }));
}

const about = writable(false);
export const aboutRequest: Readable<boolean> = { subscribe: about.subscribe };
export const openAbout = (): void => about.set(true);
export const closeAbout = (): void => about.set(false);
