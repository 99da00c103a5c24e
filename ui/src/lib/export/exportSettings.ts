// The store of `settings/export-settings.json`: the user's export choices across projects
// (band appearance, last used export and options, output folder, one range per project).
import { get, writable } from 'svelte/store';
import type { FileSystem } from '../desktop/fs';
import type { ProjectDocument } from '../document/types';
import { desktopFs } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { normalizeRange, isStoredRange, type ExportRange } from './range';
import {
	defaultExportSettings,
	isRecord,
	migrateExportSettings,
	settingsFromLegacyProject,
	type ExportAppearance,
	type ExportOptions,
	type ExportSettings,
	type LastUsed
} from './settingsModel';
import { createWriterLoop } from './writerLoop';

const TAG = '[export-settings-store]';
export const EXPORT_SETTINGS_FILE = 'settings/export-settings.json';
export const WRITE_PAUSE_MS = 250;
export const RANGE_WRITE_DELAY_MS = 300;

export interface ExportStoreServices {
	fs: FileSystem;
	appDataDir(): Promise<string>;
}

// The host's file system; tests (and benchmarks) hand the store another (`testing.replaceServices`).
let services: ExportStoreServices = { fs: desktopFs, appDataDir };

export function exportStoreServices(): ExportStoreServices {
	return services;
}

/** Writes a settings file through its temporary sibling, then renames it into place. */
export async function writeSettingsFile(relative: string, text: string): Promise<void> {
	const root = await services.appDataDir();
	const target = `${root}/${relative}`;
	await services.fs.mkdir(target.slice(0, target.lastIndexOf('/')), { recursive: true });
	await services.fs.writeText(`${target}.tmp`, text);
	await services.fs.rename(`${target}.tmp`, target);
}

export const globalExportSettings = writable<ExportSettings>(defaultExportSettings());
/** Whether the video export carries the sound; back to true at each project opening. */
export const includeAudio = writable(true);

const writer = createWriterLoop<ExportSettings>(
	(state) => writeSettingsFile(EXPORT_SETTINGS_FILE, JSON.stringify(state, null, 2)),
	WRITE_PAUSE_MS,
	(err) => console.error(`${TAG} Failed to save settings:`, err)
);

function commit(next: ExportSettings): void {
	globalExportSettings.set(next);
	writer.schedule(next);
}

export async function loadExportSettings(): Promise<void> {
	let next = defaultExportSettings();
	try {
		const path = `${await services.appDataDir()}/${EXPORT_SETTINGS_FILE}`;
		if (await services.fs.exists(path)) {
			const parsed: unknown = JSON.parse(await services.fs.readText(path));
			if (isRecord(parsed)) next = migrateExportSettings(parsed);
			else console.warn(`${TAG} Settings file is not an object, using defaults.`);
		}
	} catch (err) {
		console.warn(`${TAG} Failed to load settings, using defaults:`, err);
	}
	globalExportSettings.set(next);
}

export function updateAppearance(patch: Partial<ExportAppearance>): void {
	const s = get(globalExportSettings);
	commit({ ...s, appearance: { ...s.appearance, ...patch } });
}

export function updateLastUsed(patch: Partial<LastUsed>): void {
	const s = get(globalExportSettings);
	const options = patch.options ? { ...s.lastUsed.options, ...patch.options } : s.lastUsed.options;
	commit({ ...s, lastUsed: { ...s.lastUsed, ...patch, options } });
}

export function updateLastUsedOptions(patch: Partial<ExportOptions>): void {
	const s = get(globalExportSettings);
	commit({ ...s, lastUsed: { ...s.lastUsed, options: { ...s.lastUsed.options, ...patch } } });
}

/** The per-project choices back to their start; they reach the file with the next write. */
export function resetProjectScopedExportOptions(): void {
	includeAudio.set(true);
	globalExportSettings.update((s) => ({
		...s,
		lastUsed: { ...s.lastUsed, options: { ...s.lastUsed.options, exportMode: 'whole', selectedLoopIds: [], selectedTrackIds: [] } }
	}));
}

export function setLastOutputFolder(folder: string | null): void {
	commit({ ...get(globalExportSettings), lastOutputFolder: folder });
}

// --- ranges ------------------------------------------------------------------------------

let rangeTimer: ReturnType<typeof setTimeout> | null = null;

/** Range drags change the store at once and reach the file 300 ms after the last change. */
function scheduleRangeWrite(): void {
	if (rangeTimer !== null) clearTimeout(rangeTimer);
	rangeTimer = setTimeout(() => {
		rangeTimer = null;
		writer.schedule(get(globalExportSettings));
	}, RANGE_WRITE_DELAY_MS);
}

export function getProjectRange(projectId: string): ExportRange | null {
	const r = get(globalExportSettings).rangesByProject[projectId];
	return r ? { ...r } : null;
}

/** Stores a project's range; one that is not a range of positive length is refused (false). */
export function setProjectRange(projectId: string, range: ExportRange): boolean {
	if (!isStoredRange(range)) return false;
	globalExportSettings.update((s) => ({
		...s,
		rangesByProject: { ...s.rangesByProject, [projectId]: { startSec: range.startSec, endSec: range.endSec } }
	}));
	scheduleRangeWrite();
	return true;
}

export function clearProjectRange(projectId: string): void {
	const s = get(globalExportSettings);
	if (!(projectId in s.rangesByProject)) return;
	const { [projectId]: _dropped, ...rest } = s.rangesByProject;
	globalExportSettings.set({ ...s, rangesByProject: rest });
	scheduleRangeWrite();
}

const adoptedLegacyRanges = new Set<string>();

/**
 * Old documents kept the export range as `timeline.inPoint`/`outPoint`: the first time such a
 * project is shown, with no range stored for it and a band of positive length, those points
 * (a missing one being the band's start or end) become its stored range. The document itself
 * is left as it is.
 */
export function adoptLegacyExportRange(doc: Pick<ProjectDocument, 'metadata' | 'timeline'>): void {
	const id = doc.metadata.id;
	if (adoptedLegacyRanges.has(id)) return;
	adoptedLegacyRanges.add(id);
	const t = doc.timeline as { inPoint?: unknown; outPoint?: unknown; totalDuration?: unknown } | undefined;
	const point = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
	const inPoint = point(t?.inPoint);
	const outPoint = point(t?.outPoint);
	const total = point(t?.totalDuration) ?? 0;
	if ((inPoint === null && outPoint === null) || getProjectRange(id) || total <= 0) return;
	const clamp = (v: number) => Math.min(total, Math.max(0, v));
	const startSec = clamp(inPoint ?? 0);
	const endSec = Math.max(startSec, clamp(outPoint ?? total));
	if (endSec > startSec) setProjectRange(id, { startSec, endSec });
}

/** The project's stored range, else the whole film, fitted to the film and at least one frame. */
export function resolveProjectRange(projectId: string, durationSec: number, fps = 25): ExportRange {
	const stored = getProjectRange(projectId) ?? { startSec: 0, endSec: durationSec };
	return normalizeRange(stored, durationSec, fps);
}

// --- appearance lock ---------------------------------------------------------------------

let locked: { appearance: ExportAppearance; sidebarWidth: number | null } | null = null;

/** Freezes the appearance (and the sidebar width) while a video export runs. */
export function lockExportAppearance(sidebarWidth?: number): void {
	locked = {
		appearance: JSON.parse(JSON.stringify(get(globalExportSettings).appearance)) as ExportAppearance,
		sidebarWidth: typeof sidebarWidth === 'number' && Number.isFinite(sidebarWidth) ? sidebarWidth : null
	};
}

export function unlockExportAppearance(): void {
	locked = null;
}

export function exportAppearance(): ExportAppearance {
	return locked ? locked.appearance : get(globalExportSettings).appearance;
}

export function exportSidebarWidth(fallback: number): number {
	return locked?.sidebarWidth ?? fallback;
}

// --- legacy project data -----------------------------------------------------------------

/** Takes over the export part of an old project document, once per installation. */
export function bootstrapFromLegacyProject(legacyExport: Record<string, unknown>): void {
	const s = get(globalExportSettings);
	if (s._bootstrappedFromProject) {
		console.log(`${TAG} Legacy export data from project ignored: global settings already bootstrapped.`);
		return;
	}
	commit(settingsFromLegacyProject(isRecord(legacyExport) ? legacyExport : {}, s));
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Another file system or data folder for the settings and presets files, until `resetServices`. */
	replaceServices(next: Partial<ExportStoreServices>): void {
		services = { ...services, ...next };
	},
	resetServices(): void {
		services = { fs: desktopFs, appDataDir };
	},
	/** Back to a store that has not loaded. */
	reset(): void {
		if (rangeTimer !== null) clearTimeout(rangeTimer);
		rangeTimer = null;
		locked = null;
		adoptedLegacyRanges.clear();
		globalExportSettings.set(defaultExportSettings());
		includeAudio.set(true);
	},
	/** Resolves once every pending write of the settings file is done. */
	async settled(): Promise<void> {
		while (rangeTimer !== null) await new Promise((r) => setTimeout(r, RANGE_WRITE_DELAY_MS));
		await writer.settled();
	}
};
