// The preferences file `settings/preferences.json` and its store: every key with its default,
// the normalisation at load, in the setters and at import, the one-at-a-time save loop
// (temporary sibling, then rename) and the derived stores the rest of the interface reads.
import { derived, get, writable, type Readable } from 'svelte/store';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir, osType } from '../desktop/paths';
import { openFile, saveFile } from '../desktop/dialogs';
import { setHistoryMaxSize } from './history';
import { recordEvent } from './analyticsSink';
import { projectsDatabase } from './projectsDatabase';
import {
	customStatusKey,
	normalizeCustomStatuses,
	normalizeStatusFilter,
	normalizeStatusOverrides,
	normalizeWorkspaceFilter,
	statusCatalogue,
	BUILTIN_STATUS_KEYS,
	SUGGESTED_STATUSES,
	type CustomStatus,
	type StatusOverride
} from './statuses';

const TAG = '[app-preferences-store]';
const PREFERENCES_FILE = 'settings/preferences.json';
const PREFERENCES_TMP = 'settings/preferences.json.tmp';

export type AudioHost = 'wasapi' | 'asio' | 'coreAudio' | 'alsa';
export interface OutputSelection {
	host: AudioHost | string;
	deviceKey: string | null;
	channels: [number, number];
	sampleRate: number | null;
	buffer: { kind: 'default' } | { kind: 'fixed'; frames: number };
}
export interface DiscordPresence {
	enabled: boolean;
	detailLevel: 'full' | 'minimal';
	showElapsed: boolean;
	hideProjectName: boolean;
	showIdle: boolean;
}
export interface AnalyticsConsent {
	cguVersion: string | null;
	syncedAt: string | null;
	localGranted: boolean | null;
	decidedAt: string | null;
}

export interface Preferences {
	keyboardShortcuts: Record<string, string>;
	undoHistorySize: number;
	editorLaneScale: number;
	editorLaneAutoFit: boolean;
	timelineResolutionAdapt: boolean;
	timelineResolutionFineTune: number;
	userAutoSaveEnabled: boolean;
	userAutoSaveIntervalMs: number;
	defaultSignDurationSec: number;
	reopenLastProjectOnStartup: boolean;
	preRollSec: number;
	postRollSec: number;
	defaultVolume: number;
	audioOutput: OutputSelection;
	audioEngine: 'standard' | 'native';
	newProjectsBoldByDefault: boolean;
	playbackSpeedPresets: number[];
	invertWheelZoom: boolean;
	snapToCues: boolean;
	snapToBookmarks: boolean;
	snapToFrames: boolean;
	snapEnabled: boolean;
	snapSourcesInitialised: boolean;
	discordDefaultsMigrated: boolean;
	waveformGain: number;
	editorRoleBadgeMode: 'smart' | 'always';
	editorPlayheadPosition: number;
	editorShowTrackNames: boolean;
	editorPlayheadLocked: boolean;
	showActiveTrackTint: boolean;
	dragFramePreview: boolean;
	theme: 'dark' | 'light' | 'system' | 'lumira';
	reducedMotionOverride: 'auto' | 'on' | 'off';
	uiScale: number;
	backupRotationCount: number;
	defaultProjectsDir: string | null;
	defaultMediaDir: string | null;
	dismissedDialogs: Record<string, boolean>;
	proxyQuality: 'low' | 'medium' | 'high';
	videoSourceByProject: Record<string, 'original' | 'online'>;
	localOriginalByProject: Record<string, string>;
	localOriginalSourceByProject: Record<string, string>;
	waveformKindByProject: Record<string, 'mix' | 'voice'>;
	statusOverrides: Record<string, StatusOverride>;
	customStatuses: CustomStatus[];
	discordRichPresence: DiscordPresence;
	homeSortMode: 'recent' | 'name' | 'status';
	homeSortDir: 'asc' | 'desc';
	homeStatusFilter: string;
	homeWorkspaceFilter: string;
	lastSeenWhatsNewVersion: string | null;
	analyticsConsent: AnalyticsConsent;
	onboardingCompletedVersion: number | null;
	onboardingStartedFull: boolean;
}

// --- platform and audio output ---------------------------------------------------------------

const HOSTS_BY_PLATFORM: Record<string, AudioHost[]> = {
	windows: ['wasapi', 'asio'],
	macos: ['coreAudio'],
	linux: ['alsa']
};
const ALL_HOSTS: AudioHost[] = ['wasapi', 'asio', 'coreAudio', 'alsa'];
const U32_MAX = 4_294_967_295;

let platform = 'web';

export function hostsForPlatform(p: string | undefined): AudioHost[] {
	if (p === undefined) return ALL_HOSTS;
	return HOSTS_BY_PLATFORM[p] ?? [];
}

const isInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

export function normalizeOutputSelection(value: unknown, forPlatform?: string): OutputSelection {
	const accepted = hostsForPlatform(forPlatform);
	let rec = isObject(value) ? value : {};
	if (typeof rec.host !== 'string' || !(accepted as string[]).includes(rec.host)) rec = {};
	const hostAccepted = typeof rec.host === 'string';
	const host = hostAccepted ? (rec.host as string) : (accepted[0] ?? 'wasapi');
	const deviceKey =
		hostAccepted && typeof rec.deviceKey === 'string' && rec.deviceKey.length >= 1 && rec.deviceKey.length <= 4096 ? rec.deviceKey : null;
	const ch = rec.channels;
	const channels: [number, number] =
		Array.isArray(ch) && ch.length === 2 && ch.every((c) => isInt(c) && c >= 0 && c <= 65_534) && ch[0] !== ch[1]
			? [ch[0], ch[1]]
			: [0, 1];
	const sampleRate = isInt(rec.sampleRate) && rec.sampleRate > 0 && rec.sampleRate <= U32_MAX ? rec.sampleRate : null;
	const b = isObject(rec.buffer) ? rec.buffer : {};
	const buffer: OutputSelection['buffer'] =
		b.kind === 'fixed' && isInt(b.frames) && b.frames > 0 && b.frames <= U32_MAX ? { kind: 'fixed', frames: b.frames } : { kind: 'default' };
	return { host, deviceKey, channels, sampleRate, buffer };
}

// --- defaults and rules ----------------------------------------------------------------------

const DEFAULT_SPEEDS = [0.5, 0.75, 1, 1.25, 1.5];
const DEFAULT_PRESENCE: DiscordPresence = { enabled: true, detailLevel: 'full', showElapsed: true, hideProjectName: true, showIdle: true };
const UI_SCALE_STEPS = [1, 1.1, 1.25, 1.5];

export function defaultPreferences(): Preferences {
	return {
		keyboardShortcuts: {},
		undoHistorySize: 50,
		editorLaneScale: 1,
		editorLaneAutoFit: true,
		timelineResolutionAdapt: true,
		timelineResolutionFineTune: 1,
		userAutoSaveEnabled: false,
		userAutoSaveIntervalMs: 300_000,
		defaultSignDurationSec: 0.5,
		reopenLastProjectOnStartup: false,
		preRollSec: 2,
		postRollSec: 2,
		defaultVolume: 100,
		audioOutput: normalizeOutputSelection(null, platform),
		audioEngine: 'standard',
		newProjectsBoldByDefault: false,
		playbackSpeedPresets: [...DEFAULT_SPEEDS],
		invertWheelZoom: false,
		snapToCues: true,
		snapToBookmarks: true,
		snapToFrames: true,
		snapEnabled: true,
		snapSourcesInitialised: false,
		discordDefaultsMigrated: false,
		waveformGain: 1,
		editorRoleBadgeMode: 'smart',
		editorPlayheadPosition: 17,
		editorShowTrackNames: true,
		editorPlayheadLocked: false,
		showActiveTrackTint: true,
		dragFramePreview: true,
		theme: 'dark',
		reducedMotionOverride: 'auto',
		uiScale: 1,
		backupRotationCount: 3,
		defaultProjectsDir: null,
		defaultMediaDir: null,
		dismissedDialogs: {},
		proxyQuality: 'high',
		videoSourceByProject: {},
		localOriginalByProject: {},
		localOriginalSourceByProject: {},
		waveformKindByProject: {},
		statusOverrides: {},
		customStatuses: [],
		discordRichPresence: { ...DEFAULT_PRESENCE },
		homeSortMode: 'recent',
		homeSortDir: 'desc',
		homeStatusFilter: 'all',
		homeWorkspaceFilter: 'all',
		lastSeenWhatsNewVersion: null,
		analyticsConsent: { cguVersion: null, syncedAt: null, localGranted: null, decidedAt: null },
		onboardingCompletedVersion: null,
		onboardingStartedFull: false
	};
}

/** What a first start, a malformed or an unreadable file yields. */
function freshDefaults(): Preferences {
	return { ...defaultPreferences(), snapSourcesInitialised: true, discordDefaultsMigrated: true };
}

function isObject(v: unknown): v is Record<string, unknown> {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** Halves go up, also for negative values. */
const roundHalfUp = (v: number) => Math.floor(v + 0.5);
const numOr = (v: unknown, fallback: number) => (finite(v) ? v : fallback);
const boolOr = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
	(allowed as readonly unknown[]).includes(v) ? (v as T) : fallback;

export function snapUiScale(v: unknown): number {
	if (!finite(v)) return 1;
	let best = UI_SCALE_STEPS[0];
	for (const step of UI_SCALE_STEPS) if (Math.abs(step - v) < Math.abs(best - v)) best = step;
	return best;
}

/** Finite speeds in (0, 4], two decimals, no duplicates, ascending. */
function cleanSpeedPresets(v: unknown): number[] {
	if (!Array.isArray(v)) return [];
	const kept = v.filter((x): x is number => finite(x) && x > 0 && x <= 4).map((x) => Math.round(x * 100) / 100);
	return [...new Set(kept)].sort((a, b) => a - b);
}

const clampLaneScale = (v: unknown) => clamp(numOr(v, 1), 0.5, 2);
const clampFineTune = (v: unknown) => clamp(numOr(v, 1), 0.7, 1.5);
export const clampSignDuration = (v: unknown) => clamp(numOr(v, 0.5), 0.1, 5);
const clampPlayheadPosition = (v: unknown) => clamp(roundHalfUp(numOr(v, 17)), 0, 100);

const filterEntries = <T>(v: unknown, keep: (x: unknown) => x is T): Record<string, T> =>
	isObject(v) ? Object.fromEntries(Object.entries(v).filter((e): e is [string, T] => keep(e[1]))) : {};
const isNonEmptyString = (x: unknown): x is string => typeof x === 'string' && x !== '';

/** The import rules of every key, applied to a merged record. */
function applyImportRules(r: Record<string, unknown>): Preferences {
	const out = { ...r } as unknown as Preferences;
	out.keyboardShortcuts = isObject(r.keyboardShortcuts) ? { ...(r.keyboardShortcuts as Record<string, string>) } : {};
	out.undoHistorySize = finite(r.undoHistorySize) && r.undoHistorySize >= 1 ? Math.floor(r.undoHistorySize) : 50;
	out.editorLaneScale = finite(r.editorLaneScale) ? clamp(r.editorLaneScale, 0.5, 2) : 1;
	out.editorLaneAutoFit = boolOr(r.editorLaneAutoFit, true);
	out.timelineResolutionAdapt = boolOr(r.timelineResolutionAdapt, true);
	out.timelineResolutionFineTune = finite(r.timelineResolutionFineTune) ? clamp(r.timelineResolutionFineTune, 0.7, 1.5) : 1;
	out.userAutoSaveEnabled = boolOr(r.userAutoSaveEnabled, false);
	out.userAutoSaveIntervalMs = finite(r.userAutoSaveIntervalMs) ? clamp(r.userAutoSaveIntervalMs, 60_000, 1_800_000) : 300_000;
	out.defaultSignDurationSec = finite(r.defaultSignDurationSec) ? clamp(r.defaultSignDurationSec, 0.1, 5) : 0.5;
	out.reopenLastProjectOnStartup = boolOr(r.reopenLastProjectOnStartup, false);
	out.preRollSec = finite(r.preRollSec) ? clamp(r.preRollSec, 0, 5) : 2;
	out.postRollSec = finite(r.postRollSec) ? clamp(r.postRollSec, 0, 5) : 2;
	out.defaultVolume = finite(r.defaultVolume) ? clamp(r.defaultVolume, 0, 100) : 100;
	const speeds = cleanSpeedPresets(r.playbackSpeedPresets);
	out.playbackSpeedPresets = speeds.length > 0 ? speeds : [...DEFAULT_SPEEDS];
	out.invertWheelZoom = boolOr(r.invertWheelZoom, false);
	out.snapToCues = boolOr(r.snapToCues, true);
	out.snapToBookmarks = boolOr(r.snapToBookmarks, true);
	out.snapToFrames = boolOr(r.snapToFrames, true);
	out.snapEnabled = boolOr(r.snapEnabled, true);
	out.snapSourcesInitialised = boolOr(r.snapSourcesInitialised, false);
	out.discordDefaultsMigrated = true;
	out.waveformGain = finite(r.waveformGain) ? clamp(r.waveformGain, 0.25, 4) : 1;
	out.editorRoleBadgeMode = r.editorRoleBadgeMode === 'always' ? 'always' : 'smart';
	out.editorPlayheadPosition = finite(r.editorPlayheadPosition) ? clamp(roundHalfUp(r.editorPlayheadPosition), 0, 100) : 17;
	out.editorShowTrackNames = r.editorShowTrackNames !== false;
	out.editorPlayheadLocked = r.editorPlayheadLocked === true;
	out.showActiveTrackTint = boolOr(r.showActiveTrackTint, true);
	out.theme = oneOf(r.theme, ['dark', 'light', 'system', 'lumira'] as const, 'dark');
	out.reducedMotionOverride = oneOf(r.reducedMotionOverride, ['auto', 'on', 'off'] as const, 'auto');
	out.uiScale = snapUiScale(r.uiScale);
	out.backupRotationCount = finite(r.backupRotationCount) && r.backupRotationCount >= 1 ? clamp(Math.floor(r.backupRotationCount), 1, 10) : 3;
	out.defaultProjectsDir = typeof r.defaultProjectsDir === 'string' ? r.defaultProjectsDir : null;
	out.defaultMediaDir = typeof r.defaultMediaDir === 'string' ? r.defaultMediaDir : null;
	out.dismissedDialogs = filterEntries(r.dismissedDialogs, (x): x is boolean => typeof x === 'boolean');
	out.proxyQuality = oneOf(r.proxyQuality, ['low', 'medium', 'high'] as const, 'high');
	out.videoSourceByProject = filterEntries(r.videoSourceByProject, (x): x is 'original' | 'online' => x === 'original' || x === 'online');
	out.localOriginalByProject = filterEntries(r.localOriginalByProject, isNonEmptyString);
	const sources = filterEntries(r.localOriginalSourceByProject, isNonEmptyString);
	out.localOriginalSourceByProject = Object.fromEntries(Object.entries(sources).filter(([id]) => id in out.localOriginalByProject));
	out.waveformKindByProject = filterEntries(r.waveformKindByProject, (x): x is 'mix' | 'voice' => x === 'mix' || x === 'voice');
	out.statusOverrides = normalizeStatusOverrides(r.statusOverrides);
	out.customStatuses = normalizeCustomStatuses(r.customStatuses);
	const presence = r.discordRichPresence;
	out.discordRichPresence = isObject(presence)
		? {
				enabled: boolOr(presence.enabled, DEFAULT_PRESENCE.enabled),
				detailLevel: oneOf(presence.detailLevel, ['full', 'minimal'] as const, 'full'),
				showElapsed: boolOr(presence.showElapsed, DEFAULT_PRESENCE.showElapsed),
				hideProjectName: boolOr(presence.hideProjectName, DEFAULT_PRESENCE.hideProjectName),
				showIdle: boolOr(presence.showIdle, DEFAULT_PRESENCE.showIdle)
			}
		: { ...DEFAULT_PRESENCE };
	out.homeSortMode = oneOf(r.homeSortMode, ['recent', 'name', 'status'] as const, 'recent');
	out.homeSortDir = oneOf(r.homeSortDir, ['asc', 'desc'] as const, 'desc');
	out.homeStatusFilter = normalizeStatusFilter(r.homeStatusFilter, statusCatalogue(out.statusOverrides, out.customStatuses));
	out.homeWorkspaceFilter = normalizeWorkspaceFilter(r.homeWorkspaceFilter);
	return out;
}

function normalizeConsent(v: unknown): AnalyticsConsent {
	const c = isObject(v) ? v : {};
	const text = (x: unknown) => (typeof x === 'string' ? x : null);
	return {
		cguVersion: text(c.cguVersion),
		syncedAt: text(c.syncedAt),
		localGranted: typeof c.localGranted === 'boolean' ? c.localGranted : null,
		decidedAt: text(c.decidedAt)
	};
}

/** The normalisation of a loaded record (the keys the load touches; the others stay as stored). */
function normalizeLoaded(r: Preferences): Preferences {
	const out = { ...r };
	out.editorShowTrackNames = r.editorShowTrackNames !== false;
	out.editorPlayheadLocked = r.editorPlayheadLocked === true;
	out.audioOutput = normalizeOutputSelection(r.audioOutput, platform);
	out.audioEngine = r.audioEngine === 'native' ? 'native' : 'standard';
	out.statusOverrides = normalizeStatusOverrides(r.statusOverrides);
	out.customStatuses = normalizeCustomStatuses(r.customStatuses);
	out.homeStatusFilter = normalizeStatusFilter(r.homeStatusFilter, statusCatalogue(out.statusOverrides, out.customStatuses));
	out.homeWorkspaceFilter = normalizeWorkspaceFilter(r.homeWorkspaceFilter);
	out.analyticsConsent = normalizeConsent(r.analyticsConsent);
	out.onboardingCompletedVersion = finite(r.onboardingCompletedVersion) ? r.onboardingCompletedVersion : null;
	out.onboardingStartedFull = r.onboardingStartedFull === true;
	return out;
}

// --- services ----------------------------------------------------------------------------

export interface PreferencesServices {
	fs: FileSystem;
	appDataDir(): Promise<string>;
	osType(): Promise<string>;
	applyHistorySize(n: number): void;
	track(name: string, props?: Record<string, unknown>): void;
	saveDialog: typeof saveFile;
	openDialog: typeof openFile;
	/** Clears a removed custom status from every project; answers the rows changed. */
	clearStatus(key: string): Promise<number>;
}

function defaultServices(): PreferencesServices {
	return {
		fs: desktopFs,
		appDataDir,
		osType,
		applyHistorySize: setHistoryMaxSize,
		track: recordEvent,
		saveDialog: saveFile,
		openDialog: openFile,
		clearStatus: (key) => projectsDatabase.clearStatus(key)
	};
}
let services = defaultServices();

// --- stores ----------------------------------------------------------------------------------

export const appPreferences = writable<Preferences>(defaultPreferences());
export const preferencesLoaded = writable(false);
export const currentOs = writable<'macos' | 'other'>('other');
export const onboardingState = writable<{ mode: 'none' | 'full' | 'consent-only' }>({ mode: 'none' });
export const activeAudioEngine = writable<{ active: 'standard' | 'native'; ready: boolean }>({ active: 'standard', ready: false });

export const uiScale: Readable<number> = derived(appPreferences, (p) => snapUiScale(p.uiScale));
export const editorLaneScale: Readable<number> = derived(appPreferences, (p) => clampLaneScale(p.editorLaneScale));
export const editorLaneAutoFit: Readable<boolean> = derived(appPreferences, (p) => p.editorLaneAutoFit ?? true);
export const timelineResolutionAdapt: Readable<boolean> = derived(appPreferences, (p) => p.timelineResolutionAdapt !== false);
export const timelineResolutionFineTune: Readable<number> = derived(appPreferences, (p) => clampFineTune(p.timelineResolutionFineTune));
export const snapEnabled: Readable<boolean> = derived(appPreferences, (p) => (typeof p.snapEnabled === 'boolean' ? p.snapEnabled : true));
export const editorRoleBadgeMode: Readable<'smart' | 'always'> = derived(appPreferences, (p) =>
	p.editorRoleBadgeMode === 'always' ? 'always' : 'smart'
);
export const editorPlayheadPosition: Readable<number> = derived(appPreferences, (p) => clampPlayheadPosition(p.editorPlayheadPosition));
export const showActiveTrackTint: Readable<boolean> = derived(appPreferences, (p) => p.showActiveTrackTint !== false);
export const defaultSignDuration: Readable<number> = derived(appPreferences, (p) => clampSignDuration(p.defaultSignDurationSec));

let engineFixed = false;

function fixAudioEngine(p: Preferences): void {
	if (engineFixed) return;
	engineFixed = true;
	const native = p.audioEngine === 'native' && hostsForPlatform(platform).length > 0;
	activeAudioEngine.set({ active: native ? 'native' : 'standard', ready: true });
}

function onboardingMode(fresh: boolean, p: Preferences): 'none' | 'full' | 'consent-only' {
	if (fresh) return 'full';
	if (p.onboardingCompletedVersion !== null) return 'none';
	return p.onboardingStartedFull ? 'full' : 'consent-only';
}

async function prefsPath(name: string): Promise<string> {
	return `${await services.appDataDir()}/${name}`;
}

export async function loadPreferences(): Promise<void> {
	let os = 'web';
	try {
		os = await services.osType();
	} catch {
		// Outside the desktop framework: the "web" platform offers no audio host.
	}
	platform = os;
	currentOs.set(os === 'macos' ? 'macos' : 'other');

	let fresh = false;
	let migrated = false;
	let record: Preferences;
	try {
		const path = await prefsPath(PREFERENCES_FILE);
		if (!(await services.fs.exists(path))) {
			console.warn(`${TAG} preferences.json not found, using defaults`);
			record = freshDefaults();
			appPreferences.set(record);
			fixAudioEngine(record);
			preferencesLoaded.set(true);
			onboardingState.set({ mode: 'full' });
			return;
		}
		const parsed: unknown = JSON.parse(await services.fs.readText(path));
		if (isObject(parsed) && 'keyboardShortcuts' in parsed) {
			record = { ...defaultPreferences(), ...(parsed as Partial<Preferences>) };
			if (typeof record.snapEnabled !== 'boolean') record.snapEnabled = true;
			if (record.snapSourcesInitialised !== true) {
				record = { ...record, snapToCues: true, snapToBookmarks: true, snapToFrames: true, snapSourcesInitialised: true };
				migrated = true;
			}
			if (record.discordDefaultsMigrated !== true) {
				record = { ...record, discordRichPresence: { ...DEFAULT_PRESENCE }, discordDefaultsMigrated: true };
				migrated = true;
			}
			record = normalizeLoaded(record);
			appPreferences.set(record);
			services.applyHistorySize(record.undoHistorySize);
		} else {
			console.warn(`${TAG} preferences.json malformed, using defaults`);
			fresh = true;
			record = freshDefaults();
			appPreferences.set(record);
		}
	} catch (err) {
		console.error(`${TAG} Failed to parse preferences.json, using defaults:`, err);
		fresh = true;
		record = freshDefaults();
		appPreferences.set(record);
	}
	fixAudioEngine(record);
	preferencesLoaded.set(true);
	if (migrated) void savePreferences(record);
	onboardingState.set({ mode: onboardingMode(fresh, record) });
}

export function waitForPreferences(): Promise<void> {
	if (get(preferencesLoaded)) return Promise.resolve();
	return new Promise((resolve) => {
		const stop = preferencesLoaded.subscribe((loaded) => {
			if (!loaded) return;
			queueMicrotask(() => stop());
			resolve();
		});
	});
}

// The save loop: one write at a time; changes made during a write collapse into the latest.
let pending: Preferences | null = null;
let loop: Promise<void> | null = null;

function savePreferences(record: Preferences): Promise<void> {
	if (!get(preferencesLoaded)) return Promise.resolve();
	pending = record;
	if (!loop) {
		loop = (async () => {
			while (pending) {
				const next = pending;
				pending = null;
				try {
					const tmp = await prefsPath(PREFERENCES_TMP);
					await services.fs.writeText(tmp, JSON.stringify(next, null, 2));
					await services.fs.rename(tmp, await prefsPath(PREFERENCES_FILE));
				} catch (err) {
					console.error(`${TAG} Failed to save preferences:`, err);
				}
			}
			loop = null;
		})();
	}
	return loop;
}

function update(change: (p: Preferences) => Partial<Preferences> | null): Promise<void> {
	const current = get(appPreferences);
	const patch = change(current);
	if (patch === null) return Promise.resolve();
	const next = { ...current, ...patch };
	appPreferences.set(next);
	return savePreferences(next);
}

/** One setter per key, each applying its rule before storing and saving. */
export const setPreference = {
	keyboardShortcuts: (v: Record<string, string>) => update(() => ({ keyboardShortcuts: { ...v } })),
	undoHistorySize: (v: number) => update(() => ({ undoHistorySize: Math.max(1, v) })),
	editorLaneScale: (v: number) => update(() => ({ editorLaneScale: clampLaneScale(v) })),
	editorLaneAutoFit: (v: boolean) => update(() => ({ editorLaneAutoFit: v })),
	timelineResolutionAdapt: (v: boolean) => update(() => ({ timelineResolutionAdapt: v })),
	timelineResolutionFineTune: (v: number) => update(() => ({ timelineResolutionFineTune: clampFineTune(v) })),
	userAutoSaveEnabled: (v: boolean) => update(() => ({ userAutoSaveEnabled: v })),
	userAutoSaveIntervalMs: (v: number) => update(() => ({ userAutoSaveIntervalMs: clamp(roundHalfUp(v), 60_000, 1_800_000) })),
	defaultSignDurationSec: (v: number) => update(() => ({ defaultSignDurationSec: clampSignDuration(v) })),
	reopenLastProjectOnStartup: (v: boolean) => update(() => ({ reopenLastProjectOnStartup: v })),
	preRollSec: (v: number) => update(() => ({ preRollSec: clamp(v, 0, 5) })),
	postRollSec: (v: number) => update(() => ({ postRollSec: clamp(v, 0, 5) })),
	defaultVolume: (v: number) => update(() => ({ defaultVolume: clamp(v, 0, 100) })),
	audioOutput: (v: unknown) => update(() => ({ audioOutput: normalizeOutputSelection(v, platform) })),
	audioEngine: (v: string) => update(() => ({ audioEngine: v === 'native' ? 'native' : 'standard' })),
	newProjectsBoldByDefault: (v: boolean) => update(() => ({ newProjectsBoldByDefault: v })),
	playbackSpeedPresets: (v: number[]) =>
		update(() => {
			const cleaned = cleanSpeedPresets(v);
			return cleaned.length > 0 ? { playbackSpeedPresets: cleaned } : null;
		}),
	invertWheelZoom: (v: boolean) => update(() => ({ invertWheelZoom: v })),
	snapToCues: (v: boolean) => update(() => ({ snapToCues: v })),
	snapToBookmarks: (v: boolean) => update(() => ({ snapToBookmarks: v })),
	snapToFrames: (v: boolean) => update(() => ({ snapToFrames: v })),
	snapEnabled: (v: boolean) =>
		update((p) =>
			v && !p.snapToCues && !p.snapToBookmarks && !p.snapToFrames
				? { snapEnabled: true, snapToCues: true, snapToBookmarks: true, snapToFrames: true }
				: { snapEnabled: v }
		),
	waveformGain: (v: number) => update(() => ({ waveformGain: clamp(v, 0.25, 4) })),
	editorRoleBadgeMode: (v: 'smart' | 'always') => update(() => ({ editorRoleBadgeMode: v })),
	editorPlayheadPosition: (v: number) => update(() => ({ editorPlayheadPosition: clampPlayheadPosition(v) })),
	editorShowTrackNames: (v: boolean) => update(() => ({ editorShowTrackNames: v })),
	editorPlayheadLocked: (v: boolean) => update(() => ({ editorPlayheadLocked: v })),
	showActiveTrackTint: (v: boolean) => update(() => ({ showActiveTrackTint: v })),
	dragFramePreview: (v: boolean) => update(() => ({ dragFramePreview: v })),
	theme: (v: Preferences['theme']) => update(() => ({ theme: v })),
	reducedMotionOverride: (v: Preferences['reducedMotionOverride']) => update(() => ({ reducedMotionOverride: v })),
	uiScale: (v: unknown) => update(() => ({ uiScale: snapUiScale(v) })),
	backupRotationCount: (v: number) => update(() => ({ backupRotationCount: clamp(Math.floor(v), 1, 10) })),
	defaultProjectsDir: (v: string | null) => update(() => ({ defaultProjectsDir: v })),
	defaultMediaDir: (v: string | null) => update(() => ({ defaultMediaDir: v })),
	proxyQuality: (v: Preferences['proxyQuality']) => update(() => ({ proxyQuality: v })),
	homeSortMode: (v: Preferences['homeSortMode']) => update(() => ({ homeSortMode: v })),
	homeSortDir: (v: Preferences['homeSortDir']) => update(() => ({ homeSortDir: v })),
	homeStatusFilter: (v: string) => update(() => ({ homeStatusFilter: v })),
	homeWorkspaceFilter: (v: string) => update(() => ({ homeWorkspaceFilter: v })),
	lastSeenWhatsNewVersion: (v: string | null) => update(() => ({ lastSeenWhatsNewVersion: v })),
	onboardingCompletedVersion: (v: number | null) => update(() => ({ onboardingCompletedVersion: v }))
};

export const setAnalyticsLocalConsent = (localGranted: boolean) =>
	update((p) => ({ analyticsConsent: { ...p.analyticsConsent, localGranted, decidedAt: new Date().toISOString() } }));
export const markOnboardingStartedFull = () => update((p) => (p.onboardingStartedFull ? null : { onboardingStartedFull: true }));

export const isDialogDismissed = (key: string): boolean => get(appPreferences).dismissedDialogs[key] === true;
export const dismissDialog = (key: string) => update((p) => ({ dismissedDialogs: { ...p.dismissedDialogs, [key]: true } }));
export const resetDismissedDialogs = () => update(() => ({ dismissedDialogs: {} }));

export const getVideoSource = (projectId: string): 'original' | 'online' => get(appPreferences).videoSourceByProject[projectId] ?? 'original';
export const setVideoSource = (projectId: string, source: 'original' | 'online') =>
	update((p) => ({ videoSourceByProject: { ...p.videoSourceByProject, [projectId]: source } }));

function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
	const { [key]: _dropped, ...rest } = map;
	void _dropped;
	return rest;
}

export const setLocalOriginal = (projectId: string, path: string, sourceKey?: string | null) =>
	update((p) => ({
		localOriginalByProject: { ...p.localOriginalByProject, [projectId]: path },
		localOriginalSourceByProject: sourceKey
			? { ...p.localOriginalSourceByProject, [projectId]: sourceKey }
			: withoutKey(p.localOriginalSourceByProject, projectId)
	}));
export const forgetLocalOriginal = (projectId: string, evenWithoutPath = false) =>
	update((p) =>
		!evenWithoutPath && !(projectId in p.localOriginalByProject)
			? null
			: {
					localOriginalByProject: withoutKey(p.localOriginalByProject, projectId),
					localOriginalSourceByProject: withoutKey(p.localOriginalSourceByProject, projectId)
				}
	);
export const setWaveformKind = (projectId: string, kind: 'mix' | 'voice') =>
	update((p) => ({ waveformKindByProject: { ...p.waveformKindByProject, [projectId]: kind } }));
export const mergeDiscordPresence = (partial: Partial<DiscordPresence>) =>
	update((p) => ({ discordRichPresence: { ...p.discordRichPresence, ...partial } }));

// --- statuses --------------------------------------------------------------------------------

function editStatus(key: string, change: { label?: string; color?: string }): Promise<void> {
	return update((p) => {
		const trimmed = (v: string | undefined) => (v === undefined ? undefined : v.trim());
		const label = trimmed(change.label);
		const color = trimmed(change.color);
		const custom = p.customStatuses.find((c) => c.key === key);
		if (custom) {
			const edited = { ...custom, ...(label ? { label } : {}), ...(color ? { color } : {}) };
			return { customStatuses: p.customStatuses.map((c) => (c.key === key ? edited : c)) };
		}
		if (!BUILTIN_STATUS_KEYS.includes(key)) return null;
		const o: StatusOverride = { ...(p.statusOverrides[key] ?? {}) };
		if (label !== undefined) {
			if (label) o.label = label;
			else delete o.label;
		}
		if (color !== undefined) {
			if (color) o.color = color;
			else delete o.color;
		}
		const overrides = { ...p.statusOverrides };
		if (o.label === undefined && o.color === undefined && o.order === undefined) delete overrides[key];
		else overrides[key] = o;
		return { statusOverrides: overrides };
	});
}

function resetStatus(key: string): Promise<void> {
	return update((p) => {
		const o = p.statusOverrides[key];
		if (!BUILTIN_STATUS_KEYS.includes(key) || !o) return null;
		const overrides = withoutKey(p.statusOverrides, key);
		if (o.order !== undefined) overrides[key] = { order: o.order };
		return { statusOverrides: overrides };
	});
}

export async function addCustomStatus(label: string, color: string): Promise<string | null> {
	const text = label.trim();
	if (!text) return null;
	const p = get(appPreferences);
	const key = customStatusKey(text, [...BUILTIN_STATUS_KEYS, ...p.customStatuses.map((c) => c.key)]);
	await update((q) => ({ customStatuses: [...q.customStatuses, { key, label: text, color, order: 100 + q.customStatuses.length }] }));
	return key;
}

export function reorderStatuses(keys: string[]): Promise<void> {
	return update((p) => {
		const overrides = { ...p.statusOverrides };
		keys.forEach((k, i) => {
			if (BUILTIN_STATUS_KEYS.includes(k)) overrides[k] = { ...(overrides[k] ?? {}), order: i };
		});
		const customStatuses = p.customStatuses.map((c) => (keys.includes(c.key) ? { ...c, order: keys.indexOf(c.key) } : c));
		return { statusOverrides: overrides, customStatuses };
	});
}

function addSuggestedStatuses(keys: string[]): Promise<void> {
	return update((p) => {
		const taken = new Set([...BUILTIN_STATUS_KEYS, ...p.customStatuses.map((c) => c.key)]);
		const added: CustomStatus[] = [];
		for (const s of SUGGESTED_STATUSES) {
			if (!keys.includes(s.key) || taken.has(s.key)) continue;
			taken.add(s.key);
			added.push({ key: s.key, label: s.label, color: s.color, order: 100 + p.customStatuses.length + added.length });
		}
		return added.length === 0 ? null : { customStatuses: [...p.customStatuses, ...added] };
	});
}

export async function deleteCustomStatus(key: string): Promise<void> {
	const p = get(appPreferences);
	if (!p.customStatuses.some((c) => c.key === key)) return;
	await update((q) => ({
		customStatuses: q.customStatuses.filter((c) => c.key !== key),
		homeStatusFilter: q.homeStatusFilter === key ? 'all' : q.homeStatusFilter
	}));
	try {
		await services.clearStatus(key);
	} catch (err) {
		console.warn(`${TAG} Failed to clear status from projects:`, err);
	}
}

// --- reset, export, import ----------------------------------------------------------------

const MACHINE_KEYS = [
	'audioOutput',
	'audioEngine',
	'analyticsConsent',
	'lastSeenWhatsNewVersion',
	'onboardingCompletedVersion',
	'onboardingStartedFull'
] as const;

export async function resetPreferences(): Promise<void> {
	const p = get(appPreferences);
	const next: Preferences = {
		...freshDefaults(),
		analyticsConsent: p.analyticsConsent,
		lastSeenWhatsNewVersion: p.lastSeenWhatsNewVersion,
		onboardingCompletedVersion: p.onboardingCompletedVersion,
		onboardingStartedFull: p.onboardingStartedFull
	};
	appPreferences.set(next);
	services.applyHistorySize(next.undoHistorySize);
	await savePreferences(next);
	services.track('ui.preferences_reset', {});
}

export async function exportPreferences(): Promise<boolean> {
	const path = await services.saveDialog({
		title: 'Exporter les préférences',
		defaultPath: 'velmaris-preferences.json',
		filters: [{ name: 'JSON', extensions: ['json'] }]
	});
	if (!path) return false;
	const out: Record<string, unknown> = { ...get(appPreferences) };
	for (const k of MACHINE_KEYS) delete out[k];
	await services.fs.writeText(path, JSON.stringify(out, null, 2));
	services.track('ui.preferences_exported', {});
	return true;
}

export async function importPreferences(): Promise<boolean> {
	const path = await services.openDialog({ title: 'Importer les préférences', filters: [{ name: 'JSON', extensions: ['json'] }] });
	if (!path) return false;
	const parsed: unknown = JSON.parse(await services.fs.readText(path));
	if (!isObject(parsed)) throw new Error('Fichier de préférences invalide');
	const current = get(appPreferences);
	const merged: Record<string, unknown> = { ...defaultPreferences(), ...parsed };
	for (const k of MACHINE_KEYS) merged[k] = current[k];
	const next = applyImportRules(merged);
	appPreferences.set(next);
	services.applyHistorySize(next.undoHistorySize);
	await savePreferences(next);
	services.track('ui.preferences_imported', {});
	return true;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<PreferencesServices>): void {
		services = { ...services, ...next };
	},
	/** Back to the state of a window that has not loaded yet. */
	reset(): void {
		pending = null;
		loop = null;
		engineFixed = false;
		platform = 'web';
		appPreferences.set(defaultPreferences());
		preferencesLoaded.set(false);
		currentOs.set('other');
		onboardingState.set({ mode: 'none' });
		activeAudioEngine.set({ active: 'standard', ready: false });
		services = defaultServices();
	}
};

// Names under which the home page and the media panels call these operations.
export const setStatusAppearance = editStatus;
export const resetStatusAppearance = resetStatus;
export const adoptSuggestedStatuses = (statuses: unknown[]) =>
	addSuggestedStatuses(statuses.filter((s): s is string => typeof s === 'string'));
export const setProxyQuality = setPreference.proxyQuality;
export const setDefaultProjectsDir = setPreference.defaultProjectsDir;
