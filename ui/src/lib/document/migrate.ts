// Read pipeline: newer-format check, structure check, then the chunked
// migration that brings an older document to the current shape.
import { invoke } from '../ipc';
import { checkDocument, timeValue } from './checks';
import { readNumericFields } from './numericFields';
import { abortError } from './errors';
import { newId, nowIso } from './ids';
import { isSafeIdComponent } from '../text';
import { defaultSidePanel, defaultTrackName, DEFAULT_TRACK_HEIGHT, MAX_TRACKS, MIN_TRACKS } from './template';
import { targetVersion } from './version';
import type { Phrase, ProjectDocument, Segment, Track } from './types';

import { isValidProjectStructure } from './checks';
import { assertNotNewerFormat } from './version';

export { isValidProjectStructure, assertNotNewerFormat };

/** Items migrated between two display frames. */
export const MIGRATION_BATCH = 200;

export type FrameYield = () => Promise<void>;

/** Waits for the next display frame (or a macrotask where there is none). */
export const nextDisplayFrame: FrameYield = () =>
	new Promise<void>((resolve) => {
		if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
		else setTimeout(resolve, 0);
	});

export interface MigrationServices {
	/**
	 * The export-settings store's seeding from an old per-project `export`
	 * part; null while that store is not plugged in, and then the old keys
	 * stay in the document so nothing read from the file is lost.
	 */
	bootstrapFromLegacyProject: ((legacyExport: Record<string, unknown>) => unknown) | null;
	/** Moves an old inline waveform cache to the back end. */
	saveWaveformCache: (projectId: string, payload: Record<string, unknown>) => Promise<unknown>;
}

const defaultServices: MigrationServices = {
	bootstrapFromLegacyProject: null,
	saveWaveformCache: (projectId, payload) => invoke('save_waveform_cache', { projectId, payload })
};

let services: MigrationServices = { ...defaultServices };

/** Lets the export settings store (and tests) plug their services in. */
export function setMigrationServices(next: Partial<MigrationServices>): void {
	services = { ...services, ...next };
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the default services. */
	reset(): void {
		services = { ...defaultServices };
	}
};

export interface MigrationOptions {
	signal?: AbortSignal;
	/** Replaces the wait for a display frame (tests, benchmarks). */
	yieldFrame?: FrameYield;
}

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const LEGACY_FONTS: Record<string, string> = {
	'Sans-serif': 'Arial, Helvetica, sans-serif',
	Serif: "Georgia, 'Times New Roman', serif",
	Monospace: "'Courier New', Courier, monospace",
	Condensed: "'Arial Narrow', Arial, sans-serif",
	Rounded: 'Verdana, Geneva, sans-serif'
};

const DROPPED_SHORTCUTS = ['nextRole', 'prevRole', ...Array.from({ length: 9 }, (_, i) => `assignRole${i + 1}`)];
const LEGACY_EXPORT_KEYS = ['previewBgColor', 'presets', 'lastUsed', 'outputFolder'];

/**
 * Brings a phrase's segments into shape: collapsed when the first lacks its
 * times, made from the text when missing, fitted inside the phrase when they
 * overflow it. Changes the phrase in place and returns it.
 */
export function normalizePhrase(phrase: Phrase): Phrase {
	const p = phrase as Phrase & Obj;
	numericTimes(p);
	const start = p.startTime;
	const end = p.endTime;
	let segs: Segment[] = Array.isArray(p.segments) ? p.segments : [];
	for (const s of segs) if (isObject(s)) numericTimes(s);
	if (segs.length > 0) {
		const first = (isObject(segs[0]) ? segs[0] : {}) as Segment & Obj;
		if (first.startTime === undefined || first.endTime === undefined) {
			segs = [{ ...first, text: segs.map((s) => (typeof s?.text === 'string' ? s.text : '')).join(''), startTime: start, endTime: end }];
			p.segments = segs;
		}
	} else {
		const f: Obj = isObject(p.formatting) ? p.formatting : {};
		segs = [
			{
				text: typeof p.text === 'string' ? p.text : '',
				startTime: start,
				endTime: end,
				bold: f.isBold === true,
				italic: f.isItalic === true,
				underline: f.hasUnderline === true
			}
		];
		p.segments = segs;
	}
	let lo = Infinity;
	let hi = -Infinity;
	for (const s of segs) {
		if (s.startTime < lo) lo = s.startTime;
		if (s.endTime > hi) hi = s.endTime;
	}
	if (lo < start - 1e-9 || hi > end + 1e-9) {
		const fit = hi > lo && end - start > 0;
		const map = fit
			? (u: number) => start + ((u - lo) / (hi - lo)) * (end - start)
			: (u: number) => Math.min(end, Math.max(start, u));
		p.segments = segs.map((s) => ({ ...s, startTime: map(s.startTime), endTime: map(s.endTime) }));
	}
	delete p.sign;
	return phrase;
}

/** Times stored as numeric text become numbers (the structure check let only those through). */
function numericTimes(o: Obj): void {
	for (const key of ['startTime', 'endTime']) {
		if (typeof o[key] === 'string') {
			const n = timeValue(o[key]);
			if (n !== null) o[key] = n;
		}
	}
}

/**
 * Files without an adaptation may hold two phrases with one id; every later
 * one gets a new id so that each edit acts on exactly one phrase.
 */
function renameDuplicatePhraseIds(list: Phrase[]): void {
	const seen = new Set<unknown>();
	let renamed = 0;
	for (const p of list) {
		if (!isObject(p)) continue;
		if (seen.has(p.id)) {
			p.id = newId();
			renamed++;
		}
		seen.add(p.id);
	}
	if (renamed > 0) console.warn(`[migrateProjectChunked] Gave new ids to ${renamed} phrases with duplicate ids`);
}

/**
 * Roles, loops and bookmarks are told apart by their ids (lists keyed by
 * them, edits by id): an empty id and every repeat of an earlier one get a
 * new id. The first of each id keeps it, so the phrases, tracks and loops
 * naming it keep the role that every lookup by id gave them.
 */
function renameRepeatedIds(list: unknown[], what: string): void {
	const seen = new Set<string>();
	let renamed = 0;
	for (const item of list) {
		if (!isObject(item)) continue;
		if (typeof item.id !== 'string' || item.id === '' || seen.has(item.id)) {
			item.id = newId();
			renamed++;
		}
		seen.add(item.id as string);
	}
	if (renamed > 0) console.warn(`[migrateProjectChunked] Gave new ids to ${renamed} ${what} with an empty or repeated id`);
}

function rebuildTrack(raw: unknown, i: number, roleIds: Set<string>, roleNames: Set<string>): Track {
	const t = isObject(raw) ? raw : {};
	const height = typeof t.height === 'number' && !Number.isNaN(t.height) ? t.height : DEFAULT_TRACK_HEIGHT;
	const validRole = typeof t.roleId === 'string' && roleIds.has(t.roleId);
	const stored = typeof t.name === 'string' ? t.name : '';
	let name: string;
	if (!validRole && t.nameIsCustom !== true && roleNames.has(stored)) name = defaultTrackName(i);
	else name = stored === '' ? defaultTrackName(i) : stored;
	const track: Track = { id: i, name, isVisible: true, isLocked: false, height };
	if (typeof t.color === 'string') track.color = t.color;
	if (validRole) track.roleId = t.roleId as string;
	if (t.nameIsCustom === true) track.nameIsCustom = true;
	if (t.colorIsCustom === true) track.colorIsCustom = true;
	return track;
}

function shallow<T>(v: T): T {
	return (isObject(v) ? { ...v } : v) as T;
}

/**
 * A copy of the document in which every object the migration writes is a
 * fresh one: the caller's object is never changed, while parts the
 * migration only reads (segments, runs, cues) are shared instead of copied.
 */
function copyForMigration(input: ProjectDocument): ProjectDocument {
	const d = { ...input } as ProjectDocument & Obj;
	d.metadata = shallow(d.metadata);
	d.timeline = shallow(d.timeline);
	d.audio = shallow(d.audio);
	if (isObject(d.ui)) {
		const ui = { ...d.ui } as Obj;
		if (isObject(ui.panels)) {
			const panels = { ...ui.panels };
			panels.sidePanel = shallow(panels.sidePanel);
			panels.timeline = shallow(panels.timeline);
			ui.panels = panels;
		}
		if (isObject(ui.search)) ui.search = { ...ui.search, filters: shallow(ui.search.filters) };
		if (isObject(ui.preferences))
			ui.preferences = { ...ui.preferences, keyboardShortcuts: shallow(ui.preferences.keyboardShortcuts) };
		d.ui = ui as ProjectDocument['ui'];
	}
	const each = <T>(list: T[]): T[] => (Array.isArray(list) ? list.map(shallow) : list);
	d.phrases = each(d.phrases);
	d.roles = each(d.roles);
	d.bookmarks = each(d.bookmarks);
	if (Array.isArray(d.loops)) d.loops = each(d.loops);
	if (isObject(d.adaptation)) {
		const ad = { ...d.adaptation } as Obj;
		if (Array.isArray(ad.versions))
			ad.versions = ad.versions.map((v) => (isObject(v) ? { ...v, phrases: each(v.phrases as Phrase[]) } : v));
		d.adaptation = ad as ProjectDocument['adaptation'];
	}
	return d;
}

/**
 * Migrates a document that passed the newer-format and structure checks.
 * Without an adaptation the parsed object is changed in place; with one, a
 * copy is migrated so a failure leaves the caller's object as it was.
 */
export async function migrateProjectChunked(input: ProjectDocument, options: MigrationOptions = {}): Promise<ProjectDocument> {
	const signal = options.signal;
	const yieldFrame = options.yieldFrame ?? nextDisplayFrame;
	const hasAdaptation = (input as Obj).adaptation !== undefined;
	const target = targetVersion(input.metadata?.version, hasAdaptation);
	const doc: ProjectDocument = hasAdaptation ? copyForMigration(input) : input;
	const d = doc as ProjectDocument & Obj;
	readNumericFields(d);

	let counted = 0;
	const tick = async () => {
		counted++;
		if (counted % MIGRATION_BATCH === 0) {
			await yieldFrame();
			if (signal?.aborted) throw abortError();
		}
	};

	const lists: Phrase[][] = [doc.phrases];
	if (hasAdaptation && isObject(d.adaptation) && Array.isArray(d.adaptation.versions)) {
		for (const v of d.adaptation.versions) {
			if (isObject(v) && Array.isArray(v.phrases)) lists.push(v.phrases as Phrase[]);
		}
	}
	for (const list of lists) {
		for (let i = 0; i < list.length; i++) {
			if (isObject(list[i])) normalizePhrase(list[i]);
			await tick();
		}
	}

	if (!hasAdaptation) renameDuplicatePhraseIds(doc.phrases);
	renameRepeatedIds(doc.roles, 'roles');
	renameRepeatedIds(doc.bookmarks, 'bookmarks');
	if (Array.isArray(d.loops)) renameRepeatedIds(doc.loops, 'loops');
	checkDocument(doc);

	const ui = (isObject(d.ui) ? d.ui : (d.ui = {} as ProjectDocument['ui'])) as Obj;
	const search = isObject(ui.search) ? ui.search : null;
	if (search && isObject(search.filters)) delete search.filters.signs;
	const panels = (isObject(ui.panels) ? ui.panels : (ui.panels = {})) as Obj;
	if (!isObject(panels.sidePanel)) panels.sidePanel = defaultSidePanel();

	const roles = doc.roles;
	for (const role of roles) {
		if (!isObject(role)) continue;
		if (typeof role.font === 'string' && Object.prototype.hasOwnProperty.call(LEGACY_FONTS, role.font))
			role.font = LEGACY_FONTS[role.font];
		if (role.isVisible === false) role.isVisible = true;
	}

	if (!Array.isArray(d.loops)) d.loops = [];
	if (!Array.isArray(d.customSigns)) d.customSigns = [];
	const side = panels.sidePanel as Obj;
	if (!isObject(side.reperes)) side.reperes = { signetsCollapsed: false, bouclesCollapsed: false };

	if (!isObject(d.audio)) d.audio = { sources: [], stems: [], jobs: [] };
	const audio = d.audio as Obj;
	if (audio.activeMix === undefined) {
		const info = isObject(d.video) && isObject((d.video as Obj).videoInfo) ? ((d.video as Obj).videoInfo as Obj) : null;
		const tracks = info && Array.isArray(info.audioTracks) ? (info.audioTracks as Obj[]) : [];
		const chosen = tracks.find((t) => isObject(t) && t.default === true) ?? tracks[0];
		audio.activeMix = chosen
			? { entries: [{ source: { kind: 'embedded', audioIndex: chosen.audioIndex }, gain: 1 }] }
			: { entries: [] };
	}
	if (typeof audio.masterGain !== 'number') audio.masterGain = 1;
	if (typeof audio.masterMuted !== 'boolean') audio.masterMuted = false;

	counted = 0;
	for (const b of doc.bookmarks) {
		if (isObject(b) && b.source === undefined) b.source = 'manual';
		if (isObject(b) && typeof b.timecode === 'string') b.timecode = timeValue(b.timecode) ?? 0;
		await tick();
	}

	const timeline = (isObject(d.timeline) ? d.timeline : (d.timeline = {} as ProjectDocument['timeline'])) as Obj;
	if (timeline.shotDetection === undefined) timeline.shotDetection = { threshold: 0.3 };

	const roleIds = new Set(roles.filter(isObject).map((r) => r.id).filter((id): id is string => typeof id === 'string'));
	const roleNames = new Set(roles.filter(isObject).map((r) => r.name).filter((n): n is string => typeof n === 'string'));
	const rawTracks = Array.isArray(timeline.tracks) ? (timeline.tracks as unknown[]) : [];
	// Tracks are numbered by position; phrases follow their track to its new number.
	const positionOfId = new Map<number, number>();
	rawTracks.forEach((t, i) => {
		if (isObject(t) && typeof t.id === 'number' && !positionOfId.has(t.id)) positionOfId.set(t.id, i);
	});
	let tracks = rawTracks.map((t, i) => rebuildTrack(t, i, roleIds, roleNames));
	if (tracks.length > MAX_TRACKS) {
		console.warn(
			`[migrateProjectChunked] Project had ${tracks.length} tracks; capping to ${MAX_TRACKS}, ${tracks.length - MAX_TRACKS} truncated`
		);
		tracks = tracks.slice(0, MAX_TRACKS);
	}
	while (tracks.length < MIN_TRACKS) {
		const n = tracks.length;
		tracks.push({ id: n, name: defaultTrackName(n), isVisible: true, isLocked: false, height: DEFAULT_TRACK_HEIGHT });
	}
	tracks.forEach((t, i) => (t.id = i));
	timeline.tracks = tracks;

	const last = tracks.length - 1;
	let moved = 0;
	for (const p of doc.phrases) {
		if (!isObject(p)) continue;
		if (typeof p.trackId === 'number' && positionOfId.has(p.trackId)) p.trackId = positionOfId.get(p.trackId)!;
		const tid = p.trackId;
		if (typeof tid !== 'number' || Number.isNaN(tid) || tid < 0 || tid > last) {
			p.trackId = last;
			moved++;
		}
	}
	if (moved > 0) {
		console.warn(`[migrateProjectChunked] Clamped ${moved} phrases with out-of-range trackId to ${last}`);
	}

	const prefs = isObject(ui.preferences) ? ui.preferences : null;
	if (prefs && isObject(prefs.keyboardShortcuts)) {
		for (const key of DROPPED_SHORTCUTS) delete prefs.keyboardShortcuts[key];
	}

	const timelinePanel = isObject(panels.timeline) ? panels.timeline : null;
	if (timelinePanel && timelinePanel.showBookmarks === undefined) timelinePanel.showBookmarks = true;

	const exp = d.export;
	const bootstrap = services.bootstrapFromLegacyProject;
	if (bootstrap && isObject(exp) && LEGACY_EXPORT_KEYS.some((k) => k in exp)) {
		try {
			Promise.resolve(bootstrap(exp)).catch((err) =>
				console.error('[migrateProjectChunked] Failed to bootstrap export-settings-store from legacy project:', err)
			);
		} catch (err) {
			console.error('[migrateProjectChunked] Failed to bootstrap export-settings-store from legacy project:', err);
		}
		const kept: Obj = {};
		if (typeof exp.outputFilename === 'string') kept.outputFilename = exp.outputFilename;
		if (typeof exp.appliedPresetId === 'string') kept.appliedPresetId = exp.appliedPresetId;
		if (Array.isArray(exp.selectedAudioTrackIndices) && exp.selectedAudioTrackIndices.every((n) => typeof n === 'number'))
			kept.selectedAudioTrackIndices = exp.selectedAudioTrackIndices;
		if (typeof exp.previewTimelineBgColor === 'string') kept.previewTimelineBgColor = exp.previewTimelineBgColor;
		d.export = kept;
	}

	if (prefs) {
		delete prefs.autoSave;
		delete prefs.autoSaveInterval;
	}

	const projectId = doc.metadata?.id;
	if (d.waveformCache !== undefined && projectId) {
		const cache = isObject(d.waveformCache) ? d.waveformCache : {};
		const payload = {
			sourcePath: cache.sourcePath,
			tileDuration: cache.tileDuration,
			peaksPerSec: cache.peaksPerSec,
			tiles: cache.tiles
		};
		try {
			services
				.saveWaveformCache(String(projectId), payload)
				.catch((err) => console.error('[migrateProjectChunked] Failed to externalize waveformCache:', err));
		} catch (err) {
			console.error('[migrateProjectChunked] Failed to externalize waveformCache:', err);
		}
		delete d.waveformCache;
	}

	if (doc.metadata.version !== target) {
		doc.metadata.version = target;
		doc.metadata.updatedAt = nowIso();
	}
	return doc;
}

export const STRUCTURE_ERROR_MESSAGE = 'Le fichier de projet a une structure invalide';

export class ProjectStructureError extends Error {
	constructor(message = STRUCTURE_ERROR_MESSAGE) {
		super(message);
		this.name = 'ProjectStructureError';
	}
}

/**
 * The read pipeline in its order: newer-format check, structure check,
 * migration. Callers put their own words around a structure failure.
 */
export async function readProjectDocument(value: unknown, options: MigrationOptions & { structureMessage?: string } = {}): Promise<ProjectDocument> {
	assertNotNewerFormat(value);
	if (!isValidProjectStructure(value)) throw new ProjectStructureError(options.structureMessage);
	const refused = projectIdRefusal(value);
	if (refused) throw new ProjectStructureError(refused);
	return migrateProjectChunked(value, options);
}

/**
 * Why a read document's id cannot be kept, or null. The id names the project's folders (takes,
 * stems, thumbnails): one that is no plain name would reach another project's files, or every
 * project's.
 */
export function projectIdRefusal(doc: ProjectDocument): string | null {
	const id: unknown = doc.metadata.id;
	return isSafeIdComponent(id) ? null : `Identifiant de projet invalide dans le fichier : ${JSON.stringify(id)}`;
}
