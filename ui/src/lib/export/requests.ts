// What one export is asked to do, built once by the export dialog when the user starts it and
// handed whole to the entry points: the run reads this value and nothing of the settings store,
// so a dialog that closes, a range cleared or options changed meanwhile cannot reach a run
// already asked for. The settings' `lastUsed` is only the dialog's memory for its next opening.
import type { LanguageScope } from '../document/scope';
import type { ProjectDocument } from '../document/types';
import { resolveProjectRange } from './exportSettings';
import type { ExportSettings } from './settingsModel';
import { exportableLength } from '../document/bandSpan';

export type ExportMode = 'whole' | 'range' | 'loops';
export type DocumentFormat = 'cachets' | 'repliques' | 'detx' | 'rtf' | 'pdf' | 'ass' | 'srt';

/** The scope every export shares: which part of the film, which loops and which tracks. */
export interface ExportScopeChoice {
	/** The language version exported (the VO or one adaptation). */
	scope: LanguageScope;
	mode: ExportMode;
	range: { inPoint: number; outPoint: number };
	loopIds: string[];
	trackIds: string[];
	loopPreRollSec: number | undefined;
	loopPostRollSec: number | undefined;
}

export interface BandExportRequest extends ExportScopeChoice {
	kind: 'band';
	format: 'video' | 'image';
	/** The picture's frame ("16:9", …). */
	aspect: string;
	quality: string;
	fps: number;
	encoder: string;
	videoBitrateKbps: number | null;
	/** Whether the video carries the sound. */
	sound: boolean;
	/** Where the files go; null lets the export take its folder rule. */
	folder: string | null;
	pngScale: number | undefined;
	pngTransparent: boolean;
}

export interface DocumentExportRequest extends ExportScopeChoice {
	kind: 'document';
	format: DocumentFormat;
	rolePrefix: boolean;
	split: string;
}

export interface AudioExportRequest extends ExportScopeChoice {
	kind: 'audio';
	format: string;
}

export type ExportRequest = BandExportRequest | DocumentExportRequest | AudioExportRequest;

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const optionalNum = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const str = (v: unknown, d: string) => (typeof v === 'string' && v ? v : d);
const ids = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
const modeOf = (v: unknown): ExportMode => (v === 'range' || v === 'loops' ? v : 'whole');

/**
 * The scope as the export takes it: the project's stored range (else the whole film), and every
 * track (or every loop) when the mode needs them and none is chosen.
 */
export function scopeChoice(project: ProjectDocument, settings: ExportSettings, scope: LanguageScope, o: { loopsOnly?: boolean } = {}): ExportScopeChoice {
	const opts = settings.lastUsed.options;
	const mode = modeOf(opts.exportMode);
	let trackIds = ids(opts.selectedTrackIds);
	let loopIds = ids(opts.selectedLoopIds);
	if (!o.loopsOnly && mode !== 'loops' && trackIds.length === 0) trackIds = project.timeline.tracks.map((t) => String(t.id));
	if (mode === 'loops' && loopIds.length === 0) loopIds = (project.loops ?? []).map((l) => l.id);
	const r = resolveProjectRange(project.metadata.id, exportableLength(project), project.video?.source?.fps || 25);
	return {
		scope,
		mode,
		range: { inPoint: r.startSec, outPoint: r.endSec },
		loopIds,
		trackIds,
		loopPreRollSec: optionalNum(opts.loopPreRollSec),
		loopPostRollSec: optionalNum(opts.loopPostRollSec)
	};
}

export function bandExportRequest(
	project: ProjectDocument,
	settings: ExportSettings,
	o: { scope: LanguageScope; format: 'video' | 'image'; sound: boolean; folder: string | null }
): BandExportRequest {
	const opts = settings.lastUsed.options;
	return {
		kind: 'band',
		...scopeChoice(project, settings, o.scope),
		format: o.format,
		aspect: str(settings.appearance.previewVideoFormat, '16:9'),
		quality: str(opts.videoQuality, 'high'),
		fps: num(opts.videoFps, 60),
		encoder: str(opts.videoEncoder, 'auto'),
		videoBitrateKbps: typeof opts.videoBitrateKbps === 'number' ? opts.videoBitrateKbps : null,
		sound: o.sound,
		folder: o.folder,
		pngScale: optionalNum(opts.pngScale),
		pngTransparent: opts.pngTransparent === true
	};
}

export function documentExportRequest(project: ProjectDocument, settings: ExportSettings, o: { scope: LanguageScope; format: DocumentFormat }): DocumentExportRequest {
	const opts = settings.lastUsed.options;
	return {
		kind: 'document',
		...scopeChoice(project, settings, o.scope),
		format: o.format,
		rolePrefix: typeof opts.srtRolePrefix === 'boolean' ? opts.srtRolePrefix : true,
		split: str(opts.repliquesSplit, 'single')
	};
}

/** The audio export always takes the VO; its tracks are the ones the mix plays, not a choice. */
export function audioExportRequest(project: ProjectDocument, settings: ExportSettings): AudioExportRequest {
	return { kind: 'audio', ...scopeChoice(project, settings, { kind: 'source' }, { loopsOnly: true }), format: str(settings.lastUsed.options.audioFormat, 'wav') };
}

/** What the dialog keeps of a request for its next opening: the selections the request filled in. */
export function filledSelections(r: ExportScopeChoice, settings: ExportSettings): { selectedTrackIds?: string[]; selectedLoopIds?: string[] } {
	const opts = settings.lastUsed.options;
	return {
		...(r.trackIds.length && !ids(opts.selectedTrackIds).length ? { selectedTrackIds: r.trackIds } : {}),
		...(r.loopIds.length && !ids(opts.selectedLoopIds).length ? { selectedLoopIds: r.loopIds } : {})
	};
}
