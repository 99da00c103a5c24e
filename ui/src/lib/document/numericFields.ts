// The numbers of a document the interface computes with. Older writers and
// hand edits store some of them as text: a numeric text reads as its number,
// any other value than a number, a numeric text, null or nothing makes the
// document unreadable (a text there would reach the band's arithmetic).
type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The number a stored value stands for, or null when it stands for none. */
export function timeValue(v: unknown): number | null {
	if (typeof v === 'number') return Number.isFinite(v) ? v : null;
	if (typeof v !== 'string' || v.trim() === '') return null;
	const n = Number(v);
	return Number.isFinite(n) ? n : null;
}

const PHRASE_NUMBERS = ['startTime', 'endTime', 'segments[].startTime', 'segments[].endTime'];
const TRACK_NUMBERS = ['height'];

/** Paths of the numeric fields; `[]` steps into every element of a list. */
export const NUMERIC_FIELDS: readonly string[] = [
	'metadata.thumbnail.frameTime',
	'timeline.zoom',
	'timeline.pixelsPerSecond',
	'timeline.totalDuration',
	'timeline.playheadPosition',
	'timeline.scrollPosition',
	'timeline.startTimecodeOffset',
	'timeline.shotDetection.threshold',
	...TRACK_NUMBERS.map((f) => `timeline.tracks[].${f}`),
	'video.currentTime',
	'video.volume',
	'video.playbackSpeed',
	'video.source.duration',
	'video.source.fps',
	'video.source.dimensions.width',
	'video.source.dimensions.height',
	'video.source.clip.startSec',
	'video.source.clip.endSec',
	'video.videoInfo.durationSec',
	'video.videoInfo.width',
	'video.videoInfo.height',
	'video.videoInfo.fps',
	...PHRASE_NUMBERS.map((f) => `phrases[].${f}`),
	'roles[].sortOrder',
	'roleCategories[].sortOrder',
	'bookmarks[].timecode',
	'loops[].startTime',
	'loops[].endTime',
	'loops[].autoNumber',
	'audio.masterGain',
	'audio.sources[].duration',
	'audio.sources[].channels',
	'audio.sources[].sampleRate',
	'audio.stems[].volume',
	'audio.activeMix.entries[].gain',
	'dubbing.latencyOffset',
	'dubbing.takes[].anchorTime',
	'dubbing.takes[].offset',
	'dubbing.takes[].duration',
	'dubbing.takes[].gain',
	'dubbing.takes[].trimStart',
	'dubbing.takes[].trimEnd',
	'export.videoFraming.zoom',
	'export.videoFraming.offsetXPct',
	'export.videoFraming.offsetYPct',
	'billing.defaultLineRate',
	'ui.layout.leftPanelWidth',
	'ui.layout.leftPanelMinSize',
	'ui.layout.leftPanelMaxSize',
	'ui.layout.videoPreviewHeight',
	'ui.layout.videoPreviewMinSize',
	'ui.layout.videoPreviewMaxSize',
	'ui.layout.timelineHeight',
	'ui.layout.timelineMinSize',
	'ui.preferences.defaultTrackHeight',
	...PHRASE_NUMBERS.map((f) => `adaptation.versions[].phrases[].${f}`),
	...TRACK_NUMBERS.map((f) => `adaptation.versions[].tracks[].${f}`)
];

const STEPS = NUMERIC_FIELDS.map((path) => path.split('.'));

type Visit = (holder: Obj, key: string, value: unknown) => void;

/** Calls `visit` for every present value at one path. */
function walk(value: unknown, steps: readonly string[], at: number, visit: Visit): void {
	if (!isObject(value)) return;
	const step = steps[at];
	const list = step.endsWith('[]');
	const key = list ? step.slice(0, -2) : step;
	const next = value[key];
	if (at === steps.length - 1) {
		if (next !== undefined && next !== null) visit(value, key, next);
		return;
	}
	if (list) {
		if (Array.isArray(next)) for (const item of next) walk(item, steps, at + 1, visit);
	} else walk(next, steps, at + 1, visit);
}

/** True when every numeric field is absent, null, a finite number or a numeric text. */
export function numericFieldsReadable(doc: unknown): boolean {
	let ok = true;
	for (const steps of STEPS) {
		walk(doc, steps, 0, (_h, _k, v) => {
			if (ok && timeValue(v) === null) ok = false;
		});
		if (!ok) return false;
	}
	return true;
}

/**
 * Replaces every numeric text of a readable document by its number. The
 * document's own keys are written in place; every object below it that holds
 * a replaced value is copied first, so parts shared with the caller's object
 * are never changed.
 */
export function readNumericFields(doc: Obj): void {
	for (const steps of STEPS) replaceAlong(doc, steps, 0);
}

/** Replaces the texts under `holder` along the path; answers the holder, or a copy when it had to change. */
function replaceAlong(holder: Obj, steps: readonly string[], at: number): Obj {
	const step = steps[at];
	const list = step.endsWith('[]');
	const key = list ? step.slice(0, -2) : step;
	const value = holder[key];
	let replacement: unknown = value;
	if (at === steps.length - 1) {
		if (typeof value === 'string') replacement = timeValue(value) ?? value;
	} else if (list) {
		if (Array.isArray(value)) {
			let copy: unknown[] | null = null;
			value.forEach((item, i) => {
				if (!isObject(item)) return;
				const next = replaceAlong(item, steps, at + 1);
				if (next !== item) (copy ??= value.slice())[i] = next;
			});
			if (copy) replacement = copy;
		}
	} else if (isObject(value)) {
		replacement = replaceAlong(value, steps, at + 1);
	}
	if (replacement === value) return holder;
	const out = at === 0 ? holder : { ...holder };
	out[key] = replacement;
	return out;
}
