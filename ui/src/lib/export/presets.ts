// The store of `settings/export-presets.json`: named appearance presets of the band video
// export, the default one, and the flag telling that the applied preset was changed since.
import { derived, get, writable, type Readable } from 'svelte/store';
import { openFile, saveFile } from '../desktop/dialogs';
import { markerPreset, normalizeBandMarkerStyle } from '../band/markerStyle';
import { sameContent } from '../document/equal';
import type { ProjectExport } from '../document/types';
import { currentProject } from '../state/project';
import { setTimelineBgColor, updateProjectExport } from '../state/exportChoiceOps';
import { exportStoreServices, globalExportSettings, updateAppearance, writeSettingsFile } from './exportSettings';
import { isRecord, playheadFromText, type ExportAppearance } from './settingsModel';
import { createWriterLoop } from './writerLoop';

const TAG = '[export-presets-store]';
export const EXPORT_PRESETS_FILE = 'settings/export-presets.json';
export const PRESETS_VERSION = '1.0.0';
const DEFAULT_BAND_BG = '#0d0e14';

export const PRESET_APPEARANCE_FIELDS = [
	'previewBgColor',
	'previewTimelineBgColor',
	'previewVideoBgColor',
	'previewVideoBgMode',
	'previewOverlayBand',
	'previewShowTicks',
	'previewShowTrackNames',
	'previewShowRoleBadge',
	'previewRoleBadgeMode',
	'previewPlayheadColor',
	'previewPlayheadPosition',
	'previewPlayheadWidth',
	'previewShowLoops',
	'previewShowBookmarks',
	'bandMarkerStyle',
	'previewTimelinePosition',
	'previewTimelineOffset',
	'previewLaneScale',
	'previewZoom',
	'previewVideoFormat',
	'previewWatermark'
] as const;

export interface ExportPreset {
	id: string;
	name: string;
	createdAt: string;
	[key: string]: unknown;
}

/** What the presets need of the open project and of the band settings. */
export interface PresetProjectPort {
	/** The open project's export part, or null without a project. */
	projectExport: Readable<ProjectExport | null>;
	/** Records the applied preset; `silently` leaves the project unmodified. */
	setAppliedPresetId(id: string, silently: boolean): void;
	setBandBackground(color: string, silently: boolean): void;
	/** The band's marker style rule (the band settings own it). */
	normalizeMarkerStyle(value: unknown): unknown;
	/** The marker style the band uses when the appearance holds none. */
	defaultMarkerStyle(): unknown;
	randomId(): string;
}

function silentExportPatch(patch: Partial<ProjectExport>): void {
	currentProject.update((doc) => (doc ? { ...doc, export: { ...doc.export, ...patch } } : doc));
}

function defaultPort(): PresetProjectPort {
	return {
		projectExport: derived(currentProject, (d) => d?.export ?? null),
		setAppliedPresetId: (id, silently) => (silently ? silentExportPatch({ appliedPresetId: id }) : void updateProjectExport({ appliedPresetId: id })),
		setBandBackground: (color, silently) => (silently ? silentExportPatch({ previewTimelineBgColor: color }) : void setTimelineBgColor(color)),
		normalizeMarkerStyle: normalizeBandMarkerStyle,
		defaultMarkerStyle: () => markerPreset('velmaris'),
		randomId: () => crypto.randomUUID()
	};
}

// The open project and the band's rule; tests put a fake project in its place.
const port: PresetProjectPort = defaultPort();

export const exportPresets = writable<ExportPreset[]>([]);
export const defaultPresetId = writable<string | null>(null);

const writer = createWriterLoop<{ defaultPresetId: string | null; presets: ExportPreset[] }>(
	(state) => writeSettingsFile(EXPORT_PRESETS_FILE, JSON.stringify({ version: PRESETS_VERSION, ...state }, null, 2)),
	250,
	(err) => console.error(`${TAG} Failed to save presets:`, err)
);

function save(): void {
	writer.schedule({ defaultPresetId: get(defaultPresetId), presets: get(exportPresets) });
}

/** A preset of a file or an older version with the current field names. */
export function migratePreset(raw: Record<string, unknown>): ExportPreset {
	const p: Record<string, unknown> = JSON.parse(JSON.stringify(raw));
	delete p.previewRoleVisibility;
	if (p.previewShowTrackNames === undefined && 'previewShowCharacterNames' in p) p.previewShowTrackNames = p.previewShowCharacterNames;
	delete p.previewShowCharacterNames;
	delete p.previewShowRoleLegend;
	if (typeof p.previewPlayheadPosition === 'string') p.previewPlayheadPosition = playheadFromText(p.previewPlayheadPosition, true);
	return p as ExportPreset;
}

export async function loadExportPresets(): Promise<void> {
	try {
		const { fs, appDataDir } = exportStoreServices();
		const path = `${await appDataDir()}/${EXPORT_PRESETS_FILE}`;
		if (!(await fs.exists(path))) return;
		const parsed: unknown = JSON.parse(await fs.readText(path));
		if (!isRecord(parsed) || !Array.isArray(parsed.presets)) return;
		exportPresets.set(parsed.presets.filter(isRecord).map(migratePreset));
		defaultPresetId.set(typeof parsed.defaultPresetId === 'string' ? parsed.defaultPresetId : null);
	} catch (err) {
		console.error(`${TAG} Failed to load presets:`, err);
	}
}

function appearanceFields(appearance: ExportAppearance): Record<string, unknown> {
	const out: Record<string, unknown> = {};
	for (const k of PRESET_APPEARANCE_FIELDS) if (appearance[k] !== undefined) out[k] = JSON.parse(JSON.stringify(appearance[k]));
	return out;
}

/** A new preset of the current appearance, applied to the open project. Null without a project. */
export function createExportPreset(name: string): ExportPreset | null {
	const exp = get(port.projectExport);
	if (!exp) return null;
	const preset: ExportPreset = {
		id: port.randomId(),
		name: name.trim(),
		createdAt: new Date().toISOString(),
		...appearanceFields(get(globalExportSettings).appearance)
	};
	preset.previewTimelineBgColor = typeof exp.previewTimelineBgColor === 'string' ? exp.previewTimelineBgColor : DEFAULT_BAND_BG;
	preset.previewShowLoops ??= false;
	preset.previewShowBookmarks ??= false;
	exportPresets.update((list) => [...list, preset]);
	save();
	port.setAppliedPresetId(preset.id, false);
	return preset;
}

export function updateExportPreset(id: string): void {
	const fields = appearanceFields(get(globalExportSettings).appearance);
	const band = get(port.projectExport)?.previewTimelineBgColor;
	if (typeof band === 'string') fields.previewTimelineBgColor = band;
	let found = false;
	exportPresets.update((list) =>
		list.map((p) => {
			if (p.id !== id) return p;
			found = true;
			const kept: ExportPreset = { id: p.id, name: p.name, createdAt: p.createdAt };
			for (const [k, v] of Object.entries(p)) if (!(PRESET_APPEARANCE_FIELDS as readonly string[]).includes(k)) kept[k] = v;
			return { ...kept, ...fields };
		})
	);
	if (found) save();
}

/** Applies a preset's look; `silently` (the default preset at a project's opening) leaves the project unmodified. */
export function applyExportPreset(id: string, silently = false): boolean {
	const preset = get(exportPresets).find((p) => p.id === id);
	if (!preset) return false;
	const patch: Record<string, unknown> = {};
	for (const k of PRESET_APPEARANCE_FIELDS) {
		if (k === 'previewShowLoops' || k === 'previewShowBookmarks' || k === 'bandMarkerStyle') {
			if (preset[k] !== undefined) patch[k] = k === 'bandMarkerStyle' ? port.normalizeMarkerStyle(preset[k]) : preset[k];
		} else if (k !== 'previewTimelineBgColor') patch[k] = preset[k];
	}
	updateAppearance(patch as Partial<ExportAppearance>);
	if (typeof preset.previewTimelineBgColor === 'string') port.setBandBackground(preset.previewTimelineBgColor, silently);
	port.setAppliedPresetId(preset.id, silently);
	return true;
}

/** At a project's opening: the default preset for a project that has none applied. */
export function applyDefaultPresetOnOpen(): boolean {
	const exp = get(port.projectExport);
	const id = get(defaultPresetId);
	if (!exp || exp.appliedPresetId || !id) return false;
	return applyExportPreset(id, true);
}

export function renameExportPreset(id: string, name: string): void {
	const trimmed = name.trim();
	if (!trimmed) return;
	exportPresets.update((list) => list.map((p) => (p.id === id ? { ...p, name: trimmed } : p)));
	save();
}

export function deleteExportPreset(id: string): void {
	exportPresets.update((list) => list.filter((p) => p.id !== id));
	if (get(defaultPresetId) === id) defaultPresetId.set(null);
	save();
}

export function setDefaultExportPreset(id: string | null): void {
	defaultPresetId.set(id);
	save();
}

function comparable(source: Record<string, unknown>, bandBg: unknown): Record<string, unknown> {
	const out: Record<string, unknown> = {};
	for (const k of PRESET_APPEARANCE_FIELDS) out[k] = source[k] ?? null;
	out.previewTimelineBgColor = typeof bandBg === 'string' ? bandBg : DEFAULT_BAND_BG;
	out.previewShowLoops = source.previewShowLoops ?? false;
	out.previewShowBookmarks = source.previewShowBookmarks ?? false;
	out.bandMarkerStyle = port.normalizeMarkerStyle(source.bandMarkerStyle ?? port.defaultMarkerStyle()) ?? null;
	return out;
}

/** True when the open project's applied preset still exists and the look has moved away from it. */
export const appliedPresetModified: Readable<boolean> = derived(
	[exportPresets, globalExportSettings, { subscribe: (fn: (v: ProjectExport | null) => void) => port.projectExport.subscribe(fn) }],
	([$presets, $settings, $exp]) => {
		const id = $exp?.appliedPresetId;
		const preset = id ? $presets.find((p) => p.id === id) : undefined;
		if (!preset) return false;
		const current = comparable($settings.appearance, $exp?.previewTimelineBgColor);
		const saved = comparable(preset, preset.previewTimelineBgColor);
		return !sameContent(current, saved);
	}
);

// --- files for sharing ---------------------------------------------------------------------

export interface PresetDialogs {
	save: typeof saveFile;
	open: typeof openFile;
}
// The host's file choosers; tests answer in their place.
let dialogs: PresetDialogs = { save: saveFile, open: openFile };

/** The file name offered when one preset is exported. */
export function presetFileName(name: string): string {
	const base = name
		.trim()
		.replace(/[\\/:*?"<>|]/g, '-')
		.replace(/\s+/g, '-')
		.toLowerCase();
	return `${base || 'preset'}.json`;
}

export async function exportAllPresets(): Promise<void> {
	try {
		const path = await dialogs.save({
			filters: [{ name: 'Export Presets', extensions: ['json'] }],
			defaultPath: 'export-presets.json'
		});
		if (!path) return;
		const doc = { version: PRESETS_VERSION, defaultPresetId: get(defaultPresetId), presets: get(exportPresets) };
		await exportStoreServices().fs.writeText(path, JSON.stringify(doc, null, 2));
	} catch (err) {
		console.error(`${TAG} Failed to export presets:`, err);
	}
}

export async function exportOnePreset(id: string): Promise<void> {
	try {
		const preset = get(exportPresets).find((p) => p.id === id);
		if (!preset) return;
		const path = await dialogs.save({
			filters: [{ name: 'Export Preset', extensions: ['json'] }],
			defaultPath: presetFileName(preset.name)
		});
		if (!path) return;
		await exportStoreServices().fs.writeText(path, JSON.stringify({ version: PRESETS_VERSION, preset }, null, 2));
	} catch (err) {
		console.error(`${TAG} Failed to export preset:`, err);
	}
}

const isPresetEntry = (v: unknown): v is ExportPreset =>
	isRecord(v) && typeof v.id === 'string' && typeof v.name === 'string' && typeof v.createdAt === 'string';

/** The presets of an imported document: a list, one `preset`, or a bare preset. */
export function presetsOfDocument(doc: unknown): ExportPreset[] {
	if (!isRecord(doc)) return [];
	const entries = Array.isArray(doc.presets) ? doc.presets : isRecord(doc.preset) ? [doc.preset] : [doc];
	return entries.filter(isPresetEntry).map(migratePreset);
}

/** Merges imported presets: same id replaces; a name in use gets " (importé)", " (importé 2)"… and a new id. */
export function mergeImportedPresets(list: ExportPreset[], incoming: ExportPreset[], newId: () => string): ExportPreset[] {
	const out = [...list];
	for (const p of incoming) {
		const at = out.findIndex((x) => x.id === p.id);
		if (at >= 0) {
			out[at] = p;
			continue;
		}
		const names = new Set(out.map((x) => x.name));
		if (!names.has(p.name)) {
			out.push(p);
			continue;
		}
		let name = `${p.name} (importé)`;
		for (let n = 2; names.has(name); n++) name = `${p.name} (importé ${n})`;
		out.push({ ...p, id: newId(), name });
	}
	return out;
}

export async function importPresets(): Promise<void> {
	try {
		const path = await dialogs.open({ filters: [{ name: 'Export Presets', extensions: ['json'] }] });
		if (!path) return;
		const incoming = presetsOfDocument(JSON.parse(await exportStoreServices().fs.readText(path)));
		if (incoming.length === 0) return;
		exportPresets.update((list) => mergeImportedPresets(list, incoming, port.randomId));
		save();
	} catch (err) {
		console.error(`${TAG} Failed to import presets:`, err);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** A fake project (or band rule) in place of the open one's, until `reset`. */
	replaceProjectPort(next: Partial<PresetProjectPort>): void {
		Object.assign(port, next);
	},
	/** Other file choosers, until `reset`. */
	replaceDialogs(next: Partial<PresetDialogs>): void {
		dialogs = { ...dialogs, ...next };
	},
	reset(): void {
		exportPresets.set([]);
		defaultPresetId.set(null);
		Object.assign(port, defaultPort());
		dialogs = { save: saveFile, open: openFile };
	},
	/** Resolves once every pending write of the presets file is done. */
	async settled(): Promise<void> {
		await writer.settled();
	}
};
