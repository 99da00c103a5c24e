// The dialog's choices, kept across sessions in local storage with the base name typed for each
// project. Unknown or out-of-range stored values fall back to the defaults.
import type { DubExportOptions } from './types';

export const DUB_EXPORT_PREFS_KEY = 'velmaris.dubExportPrefs.v2';

export const DEFAULT_DUB_EXPORT_OPTIONS: DubExportOptions = {
	category: 'video',
	quality: 'high',
	codec: 'auto',
	videoBitrateKbps: null,
	audioBitrateKbps: 256,
	videoAudio: 'mix',
	audioFormat: 'wav',
	bitDepth: 24,
	mp3BitrateKbps: 320,
	audioContent: 'voices',
	stemsIncludeBase: false,
	range: 'whole',
	loudnorm: false
};

export interface DubExportPrefs {
	options: DubExportOptions;
	filenameByProject: Record<string, string>;
}

const CHOICES: { [K in keyof DubExportOptions]?: readonly unknown[] } = {
	category: ['video', 'audio', 'stems'],
	quality: ['low', 'medium', 'high', 'ultra'],
	codec: ['auto', 'hevc', 'h264', 'copy'],
	audioBitrateKbps: [128, 192, 256, 320],
	videoAudio: ['mix', 'voices', 'none'],
	audioFormat: ['wav', 'bwf', 'mp3'],
	bitDepth: [16, 24, 32],
	mp3BitrateKbps: [128, 192, 256, 320],
	audioContent: ['voices', 'mix', 'takes'],
	range: ['whole', 'range']
};

function valid(key: keyof DubExportOptions, v: unknown): boolean {
	const list = CHOICES[key];
	if (list) return list.includes(v);
	if (key === 'videoBitrateKbps') return v === null || (typeof v === 'number' && Number.isInteger(v) && v >= 200 && v <= 200_000);
	return typeof v === 'boolean';
}

/** The stored options merged over the defaults, value by value. */
function mergeOptions(stored: unknown): DubExportOptions {
	const out: DubExportOptions = { ...DEFAULT_DUB_EXPORT_OPTIONS };
	if (typeof stored !== 'object' || stored === null) return out;
	for (const key of Object.keys(out) as (keyof DubExportOptions)[]) {
		const v = (stored as Record<string, unknown>)[key];
		if (v !== undefined && valid(key, v)) (out as unknown as Record<string, unknown>)[key] = v;
	}
	return out;
}

function storage(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

export function loadDubExportPrefs(): DubExportPrefs {
	let parsed: Record<string, unknown> = {};
	try {
		const text = storage()?.getItem(DUB_EXPORT_PREFS_KEY);
		if (text) parsed = JSON.parse(text) ?? {};
	} catch {
		parsed = {};
	}
	const names: Record<string, string> = {};
	const stored = parsed.filenameByProject;
	if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
		for (const [id, name] of Object.entries(stored)) if (typeof name === 'string') names[id] = name;
	}
	return { options: mergeOptions(parsed.options), filenameByProject: names };
}

export function saveDubExportPrefs(prefs: DubExportPrefs): void {
	try {
		storage()?.setItem(DUB_EXPORT_PREFS_KEY, JSON.stringify(prefs));
	} catch {
		// A full or refused storage only forgets the choices.
	}
}
