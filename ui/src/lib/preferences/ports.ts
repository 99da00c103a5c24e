// What the preferences dialog needs from modules it does not own. Each has a "not present"
// default; the owner plugs its part in with `setPreferencesPorts` when it loads.
import type { Component } from 'svelte';
import { appVersion } from '../desktop/paths';
import { osType } from '../desktop/paths';

export type SectionLoader = () => Promise<{ default: Component<any> }>;

export interface PreferencesPorts {
	/** The playback module's "Audio" section; while null the row is not listed. */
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
		audioSection: null,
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
