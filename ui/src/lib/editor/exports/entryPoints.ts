// The editor's three export entry points, called by the export dialog: document exports (fee
// statement, timecode sheets, DETX, RTF, PDF, ASS, SRT), band exports (video or images) and audio
// exports. Each prepares the project for the chosen language scope, fills the default selections,
// resolves the range, drives the export state and records the files; the writers and runners
// belong to the export module, reached through `exportServices`.
import { documentForScope, type LanguageScope } from '../../document/scope';
import type { ProjectDocument } from '../../document/types';
import { errorText, failureMessage } from '../../text';

export type ExportScope = LanguageScope;
export type DocumentFormat = 'cachets' | 'repliques' | 'detx' | 'rtf' | 'pdf' | 'ass' | 'srt';

export interface LastUsedOptions {
	exportMode?: 'whole' | 'range' | 'loops';
	selectedTrackIds?: string[];
	selectedLoopIds?: string[];
	repliquesSplit?: string;
	srtRolePrefix?: boolean;
	audioFormat?: string;
	loopPreRollSec?: number;
	loopPostRollSec?: number;
	pngScale?: number;
	pngTransparent?: boolean;
}

export interface ExportSettings {
	lastUsed: { type?: string; options: LastUsedOptions };
	appearance: Record<string, unknown>;
}

export interface WriterOptions {
	exportMode: string;
	selectedLoopIds: string[];
	selectedTrackIds: string[];
	inPoint: number;
	outPoint: number;
	rolePrefix?: boolean;
	split?: string;
}

export type WriterResult = { files: string[]; directory: string | null } | null | undefined;

export interface ExportResult {
	kind: 'success' | 'error';
	message: string;
	files: string[];
	directory: string | null;
}

/** The export module's side: settings, writers, runners, state and history. */
export interface ExportServices {
	settings(): ExportSettings;
	updateLastUsedOptions(options: Partial<LastUsedOptions>): void;
	range(project: ProjectDocument): { startSec: number; endSec: number };
	safeFileName(text: string): string;
	writeDocument(format: DocumentFormat, project: ProjectDocument, options: WriterOptions | null): Promise<WriterResult>;
	recordHistory(files: string[], kind: string, projectId: string): void;
	setResult(result: ExportResult): void;
	resetState(): void;
	busy(): boolean;
	proxyJobActive(): boolean;
	resolverHostPresent(): boolean;
	sharedVideoHasSource(): boolean;
	isCloudProject(): boolean;
	/** Band exports: the rest of the run (media, runner or image writer) is the export module's. */
	startBandExport(project: ProjectDocument, format: 'video' | 'image', range: { inPoint: number; outPoint: number }): Promise<void>;
	audioPlanEmpty(project: ProjectDocument, options: { exportMode: string; selectedLoopIds: string[]; inPoint: number; outPoint: number; format: string }): boolean;
	runAudioExport(project: ProjectDocument, options: WriterOptions & { format: string }): Promise<{ files: string[]; directory: string | null; cancelled: boolean } | null>;
}

const notPresent = () => Promise.reject(new Error("L'export n'est pas disponible."));

function defaults(): ExportServices {
	return {
		settings: () => ({ lastUsed: { options: {} }, appearance: {} }),
		updateLastUsedOptions: () => {},
		range: (p) => ({ startSec: 0, endSec: p.timeline?.totalDuration ?? 0 }),
		safeFileName: (t) => t.replace(/[\\/:*?"<>|]+/g, '_').trim(),
		writeDocument: notPresent,
		recordHistory: () => {},
		setResult: () => {},
		resetState: () => {},
		busy: () => false,
		proxyJobActive: () => false,
		resolverHostPresent: () => false,
		sharedVideoHasSource: () => false,
		isCloudProject: () => false,
		startBandExport: notPresent,
		audioPlanEmpty: () => true,
		runAudioExport: notPresent
	};
}

export const exportServices: ExportServices = defaults();
export function setExportServices(next: Partial<ExportServices>): void {
	Object.assign(exportServices, next);
}
/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled services. */
	reset(): void {
		Object.assign(exportServices, defaults());
	}
};

/** The document as exported for one language scope. */
export function prepareForScope(doc: ProjectDocument, scope: ExportScope, safeFileName: (t: string) => string): ProjectDocument {
	return documentForScope(doc, scope, safeFileName);
}

/** All tracks (or all loops) are chosen when the mode needs them and nothing is chosen yet. */
function fillDefaultSelections(project: ProjectDocument, loopsOnly = false): LastUsedOptions {
	const s = exportServices;
	const o = s.settings().lastUsed.options;
	const mode = o.exportMode ?? 'whole';
	if (!loopsOnly && (mode === 'whole' || mode === 'range') && !(o.selectedTrackIds?.length) && project.timeline.tracks.length) {
		s.updateLastUsedOptions({ selectedTrackIds: project.timeline.tracks.map((t) => String(t.id)) });
	}
	if (mode === 'loops' && !(o.selectedLoopIds?.length) && project.loops?.length) {
		s.updateLastUsedOptions({ selectedLoopIds: project.loops.map((l) => l.id) });
	}
	return s.settings().lastUsed.options;
}

const ONE: Record<DocumentFormat, string> = {
	cachets: 'Résumé des cachets exporté',
	repliques: 'Feuille de timecodes exportée',
	detx: 'DETX exporté',
	rtf: 'RTF exporté',
	pdf: 'PDF exporté',
	ass: 'ASS exporté',
	srt: 'SRT exporté'
};

export function documentExportMessage(format: DocumentFormat, count: number): string {
	if (count > 1 && format === 'repliques') return `${count} feuilles de timecodes exportées`;
	if (count > 1 && format === 'ass') return `${count} fichiers ASS exportés`;
	if (count > 1 && format === 'srt') return `${count} fichiers SRT exportés`;
	return ONE[format];
}

const historyKind = (format: DocumentFormat) =>
	format === 'ass' ? 'srt' : format === 'pdf' || format === 'cachets' || format === 'repliques' ? 'rtf' : format;

export interface EntryContext {
	project(): ProjectDocument | null;
	commitPendingEdit(): boolean;
	track(name: string, props?: Record<string, unknown>): void;
	notice(message: string, kind: 'info', durationMs: number): void;
	now(): number;
	/** Records the mode to return to after the export view. */
	rememberReturnMode(): void;
	/** Goes back to the recorded mode (an export that produced nothing). */
	restoreReturnMode(): void;
}

export async function runDocumentExport(ctx: EntryContext, format: DocumentFormat, scope: ExportScope = { kind: 'source' }): Promise<void> {
	if (!ctx.commitPendingEdit()) return;
	const doc = ctx.project();
	if (!doc) return;
	const s = exportServices;
	const upper = format.toUpperCase();
	const started = ctx.now();
	try {
		const project = prepareForScope(doc, scope, s.safeFileName);
		const o = fillDefaultSelections(project);
		const range = s.range(project);
		ctx.track('export.started', { type: 'rezeru', format });
		const options: WriterOptions = {
			exportMode: o.exportMode ?? 'whole',
			selectedLoopIds: o.selectedLoopIds ?? [],
			selectedTrackIds: o.selectedTrackIds ?? [],
			inPoint: range.startSec,
			outPoint: range.endSec
		};
		const writerOptions =
			format === 'cachets' || format === 'detx'
				? null
				: format === 'repliques'
					? ({ split: o.repliquesSplit ?? 'single' } as WriterOptions)
					: format === 'rtf' || format === 'pdf'
						? options
						: { ...options, rolePrefix: o.srtRolePrefix ?? true };
		const result = await s.writeDocument(format, project, writerOptions);
		const files = result?.files ?? [];
		if (!files.length) {
			const message = format === 'ass' || format === 'srt' ? 'Aucune réplique à exporter' : 'Aucune donnée à exporter';
			s.setResult({ kind: 'success', message, files: [], directory: null });
			ctx.track('export.completed', { type: 'rezeru', format, fileCount: 0 });
			return;
		}
		s.recordHistory(files, historyKind(format), doc.metadata.id);
		s.setResult({ kind: 'success', message: documentExportMessage(format, files.length), files, directory: result?.directory ?? null });
		ctx.track('export.completed', { type: 'rezeru', format, fileCount: files.length });
		ctx.track('perf.export_duration', { type: 'rezeru', format, durationMs: Math.round(ctx.now() - started) });
	} catch (err) {
		console.error(`[Export ${upper}] Échec:`, err);
		s.setResult({ kind: 'error', message: failureMessage(err, `Export ${upper} échoué.`), files: [], directory: null });
		ctx.track('export.failed', { type: 'rezeru', format, reason: errorText(err).slice(0, 200) });
	}
}

export async function runBandExport(ctx: EntryContext, scope: ExportScope = { kind: 'source' }): Promise<void> {
	if (!ctx.commitPendingEdit()) return;
	const s = exportServices;
	if (s.busy()) return ctx.notice("Un export ou une publication est en cours : attendez la fin avant d'en lancer un autre.", 'info', 5000);
	const doc = ctx.project();
	if (!doc || !s.resolverHostPresent()) return;
	let project: ProjectDocument;
	try {
		project = prepareForScope(doc, scope, s.safeFileName);
	} catch (err) {
		s.setResult({ kind: 'error', message: failureMessage(err, "L'export de la bande rythmo a échoué."), files: [], directory: null });
		return;
	}
	ctx.rememberReturnMode();
	fillDefaultSelections(project);
	const range = s.range(project);
	s.resetState();
	const format = s.settings().lastUsed.type === 'video' ? 'video' : 'image';
	ctx.track('export.started', { type: format, format });
	// The band export reads the source file itself, never its playback proxy: while a proxy is
	// being made the picture may show nothing yet, and the export starts all the same.
	if (format === 'video' && !s.isCloudProject() && !(project.video?.source?.path && (s.sharedVideoHasSource() || s.proxyJobActive()))) {
		s.setResult({ kind: 'error', message: 'Chargez une vidéo source avant d\'exporter.', files: [], directory: null });
		return;
	}
	try {
		await s.startBandExport(project, format, { inPoint: range.startSec, outPoint: range.endSec });
	} catch (err) {
		console.error('[Export bande rythmo] Échec:', err);
		s.setResult({ kind: 'error', message: failureMessage(err, "L'export de la bande rythmo a échoué."), files: [], directory: null });
		ctx.track('export.failed', { type: format, format, reason: String(err).slice(0, 200) });
	}
}

export async function runAudioExport(ctx: EntryContext): Promise<void> {
	const doc = ctx.project();
	if (!doc) return;
	const s = exportServices;
	const started = ctx.now();
	const project = prepareForScope(doc, { kind: 'source' }, s.safeFileName);
	const o = fillDefaultSelections(project, true);
	const range = s.range(project);
	const format = o.audioFormat ?? 'wav';
	const exportMode = o.exportMode ?? 'whole';
	const selectedLoopIds = o.selectedLoopIds ?? [];
	if (s.audioPlanEmpty(project, { exportMode, selectedLoopIds, inPoint: range.startSec, outPoint: range.endSec, format })) {
		s.setResult({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
		return;
	}
	ctx.rememberReturnMode();
	s.resetState();
	ctx.track('export.started', { type: 'audio', format });
	try {
		const result = await s.runAudioExport(project, {
			format,
			exportMode,
			selectedLoopIds,
			selectedTrackIds: o.selectedTrackIds ?? [],
			inPoint: range.startSec,
			outPoint: range.endSec
		});
		const files = result?.files ?? [];
		if (result?.cancelled) {
			ctx.track('export.cancelled', { type: 'audio', format, fileCount: files.length });
			if (files.length) s.recordHistory(files, 'audio', doc.metadata.id);
			return;
		}
		if (!files.length) {
			ctx.restoreReturnMode();
			s.setResult({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
			return;
		}
		s.recordHistory(files, 'audio', doc.metadata.id);
		s.setResult({ kind: 'success', message: '', files, directory: result?.directory ?? null });
		ctx.track('export.completed', { type: 'audio', format, fileCount: files.length });
		ctx.track('perf.export_duration', { type: 'audio', format, durationMs: Math.round(ctx.now() - started) });
	} catch (err) {
		console.error('[Export audio] Échec:', err);
		s.setResult({ kind: 'error', message: failureMessage(err, 'Export audio échoué.'), files: [], directory: null });
		ctx.track('export.failed', { type: 'audio', format, reason: String(err).slice(0, 200) });
	}
}
