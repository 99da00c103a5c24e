// The review of a finished transcript before it enters the project: each speaker becomes a new
// role or is mapped to an existing one, speakers can be merged or switched off, lines reassigned
// or corrected, and each line is cut into band segments. The model is a plain value; every edit
// answers a new one.
import { cutWords, groupLines, piecesToSegments, secondsPerSegment, wordsOf, type CutSegment, type TranscriptLine } from './transcriptLines';

const SPEAKER_COLORS = ['#8b5cf6', '#06b6d4', '#f59e0b', '#10b981', '#ef4444', '#ec4899', '#a3e635', '#f97316'];
export const IMPORTED_ROLE_FONT = 'Helvetica Neue, Helvetica, sans-serif';

export interface SpeakerSetting {
	speakerId: string;
	enabled: boolean;
	kind: 'create' | 'map';
	name: string;
	color: string;
	trackId: number;
	existingRoleId: string | null;
	mergedInto: string | null;
}

export interface LineOverride {
	text?: string;
	speakerId?: string;
}

export interface ReviewModel {
	speakers: SpeakerSetting[];
	overrides: Record<string, LineOverride>;
	selectedSpeakerId: string | null;
	cutMode: 'phrase' | 'precise';
	density: number;
	language: string;
	languageConfidence: number | null;
	offsetSeconds: number;
	result: unknown;
	allRows: TranscriptLine[];
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/**
 * The tracks the speakers are placed on, in order: those holding no phrase over the transcript's
 * time first (imported lines would otherwise land over the project's own), then the rest.
 */
export function tracksForImport(trackIds: readonly number[], phrases: readonly { trackId?: number; startTime: number; endTime: number }[], fromSeconds: number, toSeconds: number): number[] {
	const busy = new Set(phrases.filter((p) => p.endTime > fromSeconds && p.startTime < toSeconds).map((p) => p.trackId ?? 0));
	return [...trackIds.filter((id) => !busy.has(id)), ...trackIds.filter((id) => busy.has(id))];
}

/** The span of a result's words, in project seconds (0 to 0 when it has none). */
export function transcriptSpan(result: unknown, offsetSeconds: number): { from: number; to: number } {
	const words = wordsOf(result);
	const offset = Number.isFinite(offsetSeconds) ? offsetSeconds : 0;
	if (words.length === 0) return { from: offset, to: offset };
	let from = Infinity;
	let to = -Infinity;
	for (const w of words) {
		from = Math.min(from, w.startMs);
		to = Math.max(to, w.endMs);
	}
	return { from: from / 1000 + offset, to: to / 1000 + offset };
}

/** A fresh model of a result; `trackIds` are the project's tracks in the order speakers take them. */
export function initReview(result: unknown, offsetSeconds: number, trackIds: readonly number[]): ReviewModel {
	const r = (result ?? {}) as Record<string, unknown>;
	const language = typeof r.language === 'string' ? r.language : '';
	const rows = groupLines(wordsOf(result), language);
	const declared = list(r.speakers).map((s) => String((s as Record<string, unknown>)?.id ?? ''));
	// Speakers named only by words still get a setting, after the declared ones.
	const ids = [...new Set([...declared.filter((id) => id !== ''), ...rows.map((row) => row.speakerId)])];
	return {
		speakers: ids.map((speakerId, i) => ({
			speakerId,
			enabled: true,
			kind: 'create',
			name: `Speaker ${speakerId}`,
			color: SPEAKER_COLORS[i % SPEAKER_COLORS.length],
			trackId: trackIds.length > 0 ? trackIds[i % trackIds.length] : 0,
			existingRoleId: null,
			mergedInto: null
		})),
		overrides: {},
		selectedSpeakerId: null,
		cutMode: 'phrase',
		density: 0.5,
		language,
		languageConfidence: typeof r.languageConfidence === 'number' ? r.languageConfidence : null,
		offsetSeconds: Number.isFinite(offsetSeconds) ? offsetSeconds : 0,
		result,
		allRows: rows
	};
}

export function speakerOf(model: ReviewModel, speakerId: string | null | undefined): SpeakerSetting | null {
	return model.speakers.find((s) => s.speakerId === speakerId) ?? null;
}

/** The speaker a speaker's lines end up with, following merges (a cycle stops at its first repeat). */
export function finalSpeaker(model: ReviewModel, speakerId: string): SpeakerSetting | null {
	const seen = new Set<string>();
	let current = speakerOf(model, speakerId);
	while (current && current.mergedInto && !seen.has(current.speakerId)) {
		seen.add(current.speakerId);
		const next = speakerOf(model, current.mergedInto);
		if (!next || seen.has(next.speakerId)) break;
		current = next;
	}
	return current;
}

export const lineSpeakerId = (model: ReviewModel, row: TranscriptLine): string => model.overrides[row.id]?.speakerId ?? row.speakerId;

export function lineFinalSpeaker(model: ReviewModel, row: TranscriptLine): SpeakerSetting | null {
	return finalSpeaker(model, lineSpeakerId(model, row));
}

export function effectiveText(model: ReviewModel, row: TranscriptLine): string {
	return model.overrides[row.id]?.text ?? row.text;
}

export const isEdited = (model: ReviewModel, row: TranscriptLine): boolean => model.overrides[row.id]?.text !== undefined;

function importsAs(s: SpeakerSetting | null): s is SpeakerSetting {
	return !!s && s.enabled && !s.mergedInto && (s.kind === 'create' || (s.kind === 'map' && !!s.existingRoleId));
}

/** The lines the import adds. */
export function importableRows(model: ReviewModel): TranscriptLine[] {
	return model.allRows.filter((row) => importsAs(lineFinalSpeaker(model, row)));
}

/** Lines shown in the transcript pane: all, or those of the selected speaker. */
export function visibleRows(model: ReviewModel): TranscriptLine[] {
	if (!model.selectedSpeakerId) return model.allRows;
	return model.allRows.filter((row) => lineFinalSpeaker(model, row)?.speakerId === model.selectedSpeakerId);
}

/** Lines per speaker, by the speaker each line is assigned to. */
export function countsBySpeaker(model: ReviewModel): Record<string, number> {
	const out: Record<string, number> = {};
	for (const row of model.allRows) {
		const id = lineSpeakerId(model, row);
		out[id] = (out[id] ?? 0) + 1;
	}
	return out;
}

/** Speakers a line or a merge may target: enabled and not merged. */
export function enabledTargets(model: ReviewModel): SpeakerSetting[] {
	return model.speakers.filter((s) => s.enabled && !s.mergedInto);
}

/** The band segments of a line, offset into the project. */
export function lineSegments(model: ReviewModel, row: TranscriptLine): CutSegment[] {
	const start = row.startMs / 1000 + model.offsetSeconds;
	const end = row.endMs / 1000 + model.offsetSeconds;
	if (isEdited(model, row)) return [{ text: effectiveText(model, row), startTime: start, endTime: end }];
	if (model.cutMode === 'phrase') return [{ text: row.text, startTime: start, endTime: end }];
	return piecesToSegments(cutWords(row.words, secondsPerSegment(model.density)), model.offsetSeconds, model.language);
}

export function importSegmentCount(model: ReviewModel): number {
	return importableRows(model).reduce((n, row) => n + lineSegments(model, row).length, 0);
}

/** The roles the import ends with: one per creating speaker, one per mapped role. */
export function importRoleCount(model: ReviewModel): number {
	const keys = new Set<string>();
	for (const row of importableRows(model)) {
		const s = lineFinalSpeaker(model, row)!;
		keys.add(s.kind === 'map' ? `role:${s.existingRoleId}` : `speaker:${s.speakerId}`);
	}
	return keys.size;
}

// --- edits -------------------------------------------------------------------------------------

function withSpeaker(model: ReviewModel, speakerId: string, patch: Partial<SpeakerSetting>): ReviewModel {
	return { ...model, speakers: model.speakers.map((s) => (s.speakerId === speakerId ? { ...s, ...patch } : s)) };
}

export const setSpeakerEnabled = (m: ReviewModel, id: string, enabled: boolean) => withSpeaker(m, id, { enabled });
export const setSpeakerName = (m: ReviewModel, id: string, name: string) => withSpeaker(m, id, { name });
export const setSpeakerColor = (m: ReviewModel, id: string, color: string) => withSpeaker(m, id, { color });
export const setSpeakerTrack = (m: ReviewModel, id: string, trackId: number) => withSpeaker(m, id, { trackId });
export const setSpeakerRole = (m: ReviewModel, id: string, roleId: string | null) =>
	withSpeaker(m, id, roleId ? { existingRoleId: roleId, kind: 'map' } : { existingRoleId: null, kind: 'create' });

export function mergeSpeaker(model: ReviewModel, speakerId: string, intoId: string): ReviewModel {
	if (speakerId === intoId || !speakerOf(model, intoId)) return model;
	return withSpeaker(model, speakerId, { mergedInto: intoId });
}

export const unmergeSpeaker = (m: ReviewModel, id: string) => withSpeaker(m, id, { mergedInto: null });

export function selectSpeaker(model: ReviewModel, speakerId: string | null): ReviewModel {
	return { ...model, selectedSpeakerId: model.selectedSpeakerId === speakerId ? null : speakerId };
}

function withOverride(model: ReviewModel, rowId: string, patch: LineOverride): ReviewModel {
	return { ...model, overrides: { ...model.overrides, [rowId]: { ...model.overrides[rowId], ...patch } } };
}

export const reassignLine = (m: ReviewModel, rowId: string, speakerId: string) => withOverride(m, rowId, { speakerId });

export function editLineText(model: ReviewModel, rowId: string, text: string): ReviewModel {
	const row = model.allRows.find((r) => r.id === rowId);
	if (!row) return model;
	if (text === row.text) {
		const { text: _dropped, ...rest } = model.overrides[rowId] ?? {};
		return { ...model, overrides: { ...model.overrides, [rowId]: rest } };
	}
	return withOverride(model, rowId, { text });
}

/** Reassigns a line to an existing role, through that role's mapping speaker (added when missing). */
export function reassignLineToRole(model: ReviewModel, rowId: string, roleId: string, firstTrackId: number): ReviewModel {
	const mapping = model.speakers.find((s) => s.kind === 'map' && s.existingRoleId === roleId && !s.mergedInto);
	if (mapping) return reassignLine(setSpeakerEnabled(model, mapping.speakerId, true), rowId, mapping.speakerId);
	const speaker: SpeakerSetting = {
		speakerId: `role:${roleId}`,
		enabled: true,
		kind: 'map',
		name: '',
		color: SPEAKER_COLORS[model.speakers.length % SPEAKER_COLORS.length],
		trackId: firstTrackId,
		existingRoleId: roleId,
		mergedInto: null
	};
	const others = model.speakers.filter((s) => s.speakerId !== speaker.speakerId);
	return reassignLine({ ...model, speakers: [...others, speaker] }, rowId, speaker.speakerId);
}

export const setCutMode = (m: ReviewModel, cutMode: 'phrase' | 'precise'): ReviewModel => ({ ...m, cutMode });
export const setDensity = (m: ReviewModel, density: number): ReviewModel => ({ ...m, density: Math.min(1, Math.max(0, density)) });
