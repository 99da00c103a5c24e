// What the preferences dialog needs from modules it does not own. The editor (its save before an
// update install) and the proofreading ("Correction") sit above this floor and plug their part in
// with `setPreferencesPorts`; until then the save does nothing and the row is not listed.
// Playback's "Audio" section and the desktop's facts are below: their defaults are the modules.
import type { Component } from 'svelte';
import { appVersion } from '../desktop/paths';
import { osType } from '../desktop/paths';

export type SectionLoader = () => Promise<{ default: Component<any> }>;

export interface PreferencesPorts {
	/** The playback module's "Audio" section; null (a test's choice) leaves the row out. */
	audioSection: SectionLoader | null;
	/** The proofreading module's "Correction" section; while null the row is not listed. */
	correctionSection: SectionLoader | null;
	/** Awaited before an update check or a channel switch (the editor saves a modified working copy). */
	beforeUpdateInstall(): Promise<void>;
	/** The running build's version, as the desktop framework reports it. */
	appVersion(): Promise<string>;
	/** The operating system family of the host ("linux", ...), or a rejection outside the app. */
	osType(): Promise<string>;
	/** The product's web site (About links). */
	productSite: string;
}

function defaults(): PreferencesPorts {
	return {
		audioSection: () => import('../playback/components/PreferencesSectionAudio.svelte'),
		correctionSection: null,
		beforeUpdateInstall: async () => {},
		appVersion,
		osType,
		productSite: 'https://velmaris.app'
	};
}

export const preferencesPorts: PreferencesPorts = defaults();

export function setPreferencesPorts(next: Partial<PreferencesPorts>): void {
	Object.assign(preferencesPorts, next);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		Object.assign(preferencesPorts, defaults());
	}
};
