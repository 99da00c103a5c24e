// The release-notes dialog's choice of releases: which ones a start shows after an update, the
// running version's own notes on request, and older ones page by page.
import { writable } from 'svelte/store';
import { compareVersions } from './version';

export type SectionType = 'feature' | 'improvement' | 'fix';
export interface ReleaseItem {
	type: SectionType;
	title: string;
	description?: string;
	details?: string[];
	betaOnly?: boolean;
}
export type Release =
	| { version: string; date: string; sections: ReleaseItem[]; fromBetas?: undefined }
	| { version: string; date: string; fromBetas: true };
export interface ResolvedRelease {
	version: string;
	date: string;
	sections: ReleaseItem[];
}

export const SECTION_ORDER: SectionType[] = ['feature', 'improvement', 'fix'];
export const SECTION_LABELS: Record<SectionType, string> = {
	feature: 'Nouveautés',
	improvement: 'Améliorations',
	fix: 'Corrections'
};
const LOAD_MORE_STEP = 5;

/** Set by the account menu to show the running version's notes. */
export const whatsNewRequest = writable<{ open: boolean }>({ open: false });

const channelOf = (version: string): 'beta' | 'stable' => (version.includes('-beta') ? 'beta' : 'stable');

const bySections = (items: ReleaseItem[]) => SECTION_ORDER.flatMap((t) => items.filter((i) => i.type === t));

/** A release with its sections; a `fromBetas` release gathers its betas' items (betaOnly left out). */
export function resolveRelease(release: Release, all: readonly Release[]): ResolvedRelease {
	if (!release.fromBetas) return { version: release.version, date: release.date, sections: release.sections };
	const prefix = `${release.version}-beta.`;
	const betas = all
		.filter((r) => r.version.startsWith(prefix) && /^\d+$/.test(r.version.slice(prefix.length)) && !r.fromBetas)
		.sort((a, b) => compareVersions(a.version, b.version));
	const items = betas.flatMap((b) => (b.fromBetas ? [] : b.sections.filter((s) => !s.betaOnly)));
	return { version: release.version, date: release.date, sections: bySections(items) };
}

/** The releases of the running version's channel up to the running one, newest first. */
export function channelReleases(all: readonly Release[], running: string): Release[] {
	const channel = channelOf(running);
	return all
		.filter((r) => channelOf(r.version) === channel && compareVersions(r.version, running) <= 0)
		.sort((a, b) => compareVersions(b.version, a.version));
}

/** What a start shows: the releases after the last seen one, or nothing. */
export function releasesSince(all: readonly Release[], lastSeen: string | null, running: string): Release[] {
	if (lastSeen === null || lastSeen === running) return [];
	return channelReleases(all, running).filter((r) => compareVersions(r.version, lastSeen) > 0);
}

/** The next page of older releases of the channel, below the oldest listed. */
export function olderReleases(all: readonly Release[], listed: readonly Release[], running: string): Release[] {
	const pool = channelReleases(all, running);
	const oldest = listed.at(-1);
	const older = oldest ? pool.filter((r) => compareVersions(r.version, oldest.version) < 0) : pool;
	return older.slice(0, LOAD_MORE_STEP);
}

export const changeCount = (n: number) => `${n} changement${n > 1 ? 's' : ''}`;

/** "15 décembre 2026", or the text itself when it is not a date. */
export function releaseDate(text: string): string {
	const d = new Date(text);
	if (Number.isNaN(d.getTime())) return text;
	return new Intl.DateTimeFormat('fr-FR', { dateStyle: 'long', timeZone: 'UTC' }).format(d);
}
