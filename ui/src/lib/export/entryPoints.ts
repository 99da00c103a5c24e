// The export module's entry: one request built by the export dialog (see requests.ts), run for
// the language scope it names. Document exports (fee statement, timecode sheets, DETX, RTF, PDF,
// ASS, SRT), band exports (video or images) and audio exports each drive the export state and
// record their files; the caller's context gives the open project, the pending edit, analytics,
// notices and the mode to return to.
import { get } from 'svelte/store';
import { documentForScope, type LanguageScope } from '../document/scope';
import type { ProjectDocument } from '../document/types';
import { proxyJobState } from '../playback/proxyJobs';
import { sharedVideoSrc } from '../playback/sharedVideo';
import { ports as storePorts } from '../state/ports';
import { errorText, failureMessage } from '../text';
import { runAudioTrackExport } from './dialog/audioTrackExport';
import { planAudioJobs } from './engine/estimates';
import { getVideoCaptureSurface } from './engine/captureSurface';
import { isExportBusy, startBackgroundVideoExport } from './job/background';
import { resolveExportSource } from './job/exportSource';
import { addExportHistory } from './job/history';
import { exportBaseName, safeFileName } from './names';
import { runBandImageExport } from './overlay/editorRunners';
import { exportToast, resetExportState, type ExportToastState } from './overlay/exportStores';
import type { AudioExportRequest, BandExportRequest, DocumentExportRequest, DocumentFormat, ExportRequest } from './requests';
import { writeDocument, type DocumentOptions } from './writers/documents';
import { exportableLength } from '../document/bandSpan';

export interface EntryContext {
	project(): ProjectDocument | null;
	commitPendingEdit(): boolean;
	track(name: string, props?: Record<string, unknown>): void;
	notice(message: string, kind: 'info' | 'error', durationMs: number): void;
	now(): number;
	/** Records the mode to return to after the export view. */
	rememberReturnMode(): void;
	/** Goes back to the recorded mode (an export that produced nothing). */
	restoreReturnMode(): void;
	/** The original video was picked on this computer for the project's export. */
	originalPicked(projectId: string): void;
}

const setResult = (r: ExportToastState) => exportToast.set({ ...r });

/** The document as exported for one language scope. */
export function prepareForScope(doc: ProjectDocument, scope: LanguageScope, slug: (t: string) => string = safeFileName): ProjectDocument {
	return documentForScope(doc, scope, slug);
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

/** Runs one request with the export it names. */
export function startExport(ctx: EntryContext, request: ExportRequest): Promise<void> {
	if (request.kind === 'band') return runBandExport(ctx, request);
	if (request.kind === 'audio') return runAudioExport(ctx, request);
	return runDocumentExport(ctx, request);
}

function writerOptions(r: DocumentExportRequest): DocumentOptions | null {
	const scope = { exportMode: r.mode, selectedLoopIds: r.loopIds, selectedTrackIds: r.trackIds, inPoint: r.range.inPoint, outPoint: r.range.outPoint };
	if (r.format === 'cachets' || r.format === 'detx') return null;
	if (r.format === 'repliques') return { split: r.split };
	if (r.format === 'rtf' || r.format === 'pdf') return scope;
	return { ...scope, rolePrefix: r.rolePrefix };
}

export async function runDocumentExport(ctx: EntryContext, request: DocumentExportRequest): Promise<void> {
	if (!ctx.commitPendingEdit()) return;
	const doc = ctx.project();
	if (!doc) return;
	const format = request.format;
	const upper = format.toUpperCase();
	const started = ctx.now();
	try {
		const project = prepareForScope(doc, request.scope);
		ctx.track('export.started', { type: 'rezeru', format });
		const result = await writeDocument(format, project, writerOptions(request));
		const files = (result?.files ?? []).map((f) => f.path);
		if (!files.length) {
			const message = format === 'ass' || format === 'srt' ? 'Aucune réplique à exporter' : 'Aucune donnée à exporter';
			setResult({ kind: 'success', message, files: [], directory: null });
			ctx.track('export.completed', { type: 'rezeru', format, fileCount: 0 });
			return;
		}
		addExportHistory(files, historyKind(format), doc.metadata.id);
		setResult({ kind: 'success', message: documentExportMessage(format, files.length), files, directory: result?.directory ?? null });
		ctx.track('export.completed', { type: 'rezeru', format, fileCount: files.length });
		ctx.track('perf.export_duration', { type: 'rezeru', format, durationMs: Math.round(ctx.now() - started) });
	} catch (err) {
		console.error(`[Export ${upper}] Échec:`, err);
		setResult({ kind: 'error', message: failureMessage(err, `Export ${upper} échoué.`), files: [], directory: null });
		ctx.track('export.failed', { type: 'rezeru', format, reason: errorText(err).slice(0, 200) });
	}
}

const isCloudProject = (id: string) => storePorts.collaboration.isCloudProject(id);

/** The video export's run: the media it reads (a cloud project's original or online copy), then the background job. */
async function startVideoRun(ctx: EntryContext, project: ProjectDocument, request: BandExportRequest): Promise<void> {
	const id = project.metadata.id;
	const source = await resolveExportSource(JSON.parse(JSON.stringify(project)) as ProjectDocument, () => ctx.originalPicked(id), {
		onError: (message) => ctx.notice(message, 'error', 6000)
	});
	if (!source) return;
	const snapshot = source.project;
	await startBackgroundVideoExport({ project: snapshot, request, captureSurface: getVideoCaptureSurface(snapshot), cleanup: source.cleanup });
}

export async function runBandExport(ctx: EntryContext, request: BandExportRequest): Promise<void> {
	if (!ctx.commitPendingEdit()) return;
	if (isExportBusy()) return ctx.notice("Un export ou une publication est en cours : attendez la fin avant d'en lancer un autre.", 'info', 5000);
	const doc = ctx.project();
	if (!doc) return;
	let project: ProjectDocument;
	try {
		project = prepareForScope(doc, request.scope);
	} catch (err) {
		setResult({ kind: 'error', message: failureMessage(err, "L'export de la bande rythmo a échoué."), files: [], directory: null });
		return;
	}
	ctx.rememberReturnMode();
	resetExportState();
	const format = request.format;
	ctx.track('export.started', { type: format, format });
	// The band export reads the source file itself, never its playback proxy: while a proxy is
	// being made the picture may show nothing yet, and the export starts all the same.
	const loaded = get(sharedVideoSrc) !== '' || get(proxyJobState).activeJob !== null;
	if (format === 'video' && !isCloudProject(doc.metadata.id) && !(project.video?.source?.path && loaded)) {
		setResult({ kind: 'error', message: "Chargez une vidéo source avant d'exporter.", files: [], directory: null });
		return;
	}
	try {
		if (format === 'image') await runBandImageExport(project, request);
		else await startVideoRun(ctx, project, request);
	} catch (err) {
		console.error('[Export bande rythmo] Échec:', err);
		setResult({ kind: 'error', message: failureMessage(err, "L'export de la bande rythmo a échoué."), files: [], directory: null });
		ctx.track('export.failed', { type: format, format, reason: String(err).slice(0, 200) });
	}
}

export async function runAudioExport(ctx: EntryContext, request: AudioExportRequest): Promise<void> {
	const doc = ctx.project();
	if (!doc) return;
	const started = ctx.now();
	const project = prepareForScope(doc, { kind: 'source' });
	const { format, mode: exportMode, loopIds: selectedLoopIds, range } = request;
	const planned = planAudioJobs({
		exportMode,
		loops: project.loops ?? [],
		selectedLoopIds,
		resolvedFolder: '',
		baseName: exportBaseName(project),
		format,
		totalDuration: exportableLength(project),
		inPoint: range.inPoint,
		outPoint: range.outPoint
	});
	if (planned.length === 0) {
		setResult({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
		return;
	}
	ctx.rememberReturnMode();
	resetExportState();
	ctx.track('export.started', { type: 'audio', format });
	try {
		const result = await runAudioTrackExport(project, {
			exportMode,
			selectedLoopIds,
			loopPreRollSec: request.loopPreRollSec,
			loopPostRollSec: request.loopPostRollSec,
			inPoint: range.inPoint,
			outPoint: range.outPoint,
			format
		});
		const files = result.files.map((f) => f.path);
		if (result.cancelled) {
			ctx.track('export.cancelled', { type: 'audio', format, fileCount: files.length });
			if (files.length) addExportHistory(files, 'audio', doc.metadata.id);
			return;
		}
		if (!files.length) {
			ctx.restoreReturnMode();
			setResult({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
			return;
		}
		addExportHistory(files, 'audio', doc.metadata.id);
		setResult({ kind: 'success', message: '', files, directory: result.directory ?? null });
		ctx.track('export.completed', { type: 'audio', format, fileCount: files.length });
		ctx.track('perf.export_duration', { type: 'audio', format, durationMs: Math.round(ctx.now() - started) });
	} catch (err) {
		console.error('[Export audio] Échec:', err);
		setResult({ kind: 'error', message: failureMessage(err, 'Export audio échoué.'), files: [], directory: null });
		ctx.track('export.failed', { type: 'audio', format, reason: String(err).slice(0, 200) });
	}
}
