// What every document writer shares: where files go (the export folder rule over the host's
// file system), the scope options, the styled pieces of a phrase and the small text rules of the documents.
import { piecesFromRuns, segmentRuns } from '../../document/runs';
import type { Phrase, ProjectDocument, Role, StyledPiece } from '../../document/types';
import { errorText } from '../../text';
import { desktopFs } from '../../desktop/fs';
import { invoke, readFile } from '../../ipc';
import { resolveLocalOriginalPath } from '../../playback/waveformSource';
import { describeRemainingFiles, ensureExportFolder, resolveExportFolder } from '../engine/folders';
import { exportBaseName } from '../names';
export { uniqueName } from '../names';

/** The scope chosen in the export dialog. */
export interface ScopeOptions {
	exportMode?: string;
	selectedLoopIds?: string[];
	selectedTrackIds?: string[];
	inPoint?: number;
	outPoint?: number;
}

export interface WrittenFile {
	path: string;
	loopLabel: string | null;
	loopIndex: number | null;
	durationSec: number;
}

export interface WriterResult {
	files: WrittenFile[];
	directory: string | null;
}

/** Where and how the writers put their files. */
export interface WriterOutput {
	/** The output folder, resolved and checked (a missing folder throws its French error). */
	folder(project: ProjectDocument): Promise<string>;
	/** The file base name: one file-name component, never a path. */
	baseName(project: ProjectDocument): string;
	exists(path: string): Promise<boolean>;
	writeText(path: string, text: string): Promise<void>;
	writeBytes(path: string, bytes: Uint8Array): Promise<void>;
	/** The project's cover image as JPEG bytes, or null. */
	thumbnail(project: ProjectDocument): Promise<Uint8Array | null>;
	now(): Date;
}

/** The project's cover: the thumbnail of its local original. */
async function thumbnail(project: ProjectDocument): Promise<Uint8Array | null> {
	const videoPath = await resolveLocalOriginalPath(project);
	const projectId = project.metadata?.id;
	if (!videoPath || !projectId) return null;
	const jpeg = await invoke<string>('get_or_generate_thumbnail', { videoPath, projectId });
	return jpeg ? readFile(jpeg) : null;
}

function defaultOutput(): WriterOutput {
	return {
		folder: async (project) => {
			const folder = await resolveExportFolder(project);
			await ensureExportFolder(folder);
			return folder;
		},
		baseName: exportBaseName,
		exists: (p) => desktopFs.exists(p),
		writeText: (p, t) => desktopFs.writeText(p, t),
		writeBytes: async (path, bytes) => void (await invoke('plugin:fs|write_file', { path, data: Array.from(bytes) })),
		thumbnail,
		now: () => new Date()
	};
}

export const writerOutput: WriterOutput = defaultOutput();
/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Another file system, clock or cover for the writers, until `reset`. */
	replaceOutput(next: Partial<WriterOutput>): void {
		Object.assign(writerOutput, next);
	},
	reset(): void {
		Object.assign(writerOutput, defaultOutput());
	}
};

export const EMPTY_RESULT: WriterResult = Object.freeze({ files: [], directory: null }) as WriterResult;

export function singleFile(path: string, loopLabel: string | null = null): WrittenFile {
	return { path, loopLabel, loopIndex: null, durationSec: 0 };
}

/**
 * A failure after some files were written: those files stay where they are, so the message adds
 * how many there are and in which folder ("2 fichiers déjà exportés restent dans /out").
 */
export function keptFilesError(err: unknown, writtenPaths: readonly string[]): unknown {
	if (writtenPaths.length === 0) return err;
	return new Error(`${errorText(err)}\n${describeRemainingFiles(writtenPaths)}`);
}

/** Writes one file per item, in order; a failure part way says which files stay. */
export async function writeInTurn<T>(items: readonly T[], write: (item: T) => Promise<WrittenFile>): Promise<WrittenFile[]> {
	const files: WrittenFile[] = [];
	for (const item of items) {
		try {
			files.push(await write(item));
		} catch (err) {
			throw keptFilesError(err, files.map((f) => f.path));
		}
	}
	return files;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Roles whose `isVisible` is not false. */
export function visibleRoleIds(project: ProjectDocument): Set<string> {
	return new Set((project.roles ?? []).filter((r) => r.isVisible !== false).map((r) => r.id));
}

/** Ids of hidden roles: their phrases stay out of every scope. */
export function hiddenRoleIds(project: ProjectDocument): Set<string> {
	return new Set((project.roles ?? []).filter((r) => r.isVisible === false).map((r) => r.id));
}

export function roleMap(project: ProjectDocument): Map<string, Role> {
	return new Map((project.roles ?? []).map((r) => [r.id, r]));
}

/** The film's length when nothing else bounds a scope: never under one second. */
export function mediaLength(project: ProjectDocument): number {
	const src = project.video?.source?.duration;
	const tl = project.timeline?.totalDuration;
	return Math.max(finite(src) ? src : 0, finite(tl) ? tl : 0, 1);
}

/** Strict overlap of a phrase (or any span) with [start, end]. */
export function overlaps(p: { startTime: number; endTime: number }, start: number, end: number): boolean {
	return p.endTime > start && p.startTime < end;
}

/** The roles a loop speaks for: its own list among the visible roles, else those of its phrases. */
export function loopRoles(
	loop: { roleIds?: string[]; startTime: number; endTime: number },
	phrases: readonly Phrase[],
	visible: Set<string>
): string[] {
	const named = (loop.roleIds ?? []).filter((id) => visible.has(id));
	if (named.length || (loop.roleIds ?? []).length) return named;
	const out: string[] = [];
	for (const p of phrases) {
		if (p.roleId && visible.has(p.roleId) && overlaps(p, loop.startTime, loop.endTime) && !out.includes(p.roleId)) out.push(p.roleId);
	}
	return out;
}

/** The selected loops of positive length, in the project's order. */
export function selectedLoops(project: ProjectDocument, ids: readonly string[] | undefined) {
	const wanted = new Set(ids ?? []);
	return (project.loops ?? []).filter((l) => wanted.has(l.id) && l.endTime > l.startTime);
}

export function onSelectedTrack(p: Phrase, tracks: readonly string[] | undefined): boolean {
	return (tracks ?? []).includes(String(p.trackId));
}

export function byStart(a: Phrase, b: Phrase): number {
	return a.startTime - b.startTime;
}

/** The styled pieces of a phrase: its own text and formatting, or every segment's runs. */
export function phrasePieces(p: Phrase): StyledPiece[] {
	if (!Array.isArray(p.segments) || p.segments.length === 0) {
		const text = typeof p.text === 'string' ? p.text : '';
		if (!text) return [];
		const f = p.formatting ?? { isBold: false, isItalic: false, hasUnderline: false };
		return [{ text, bold: !!f.isBold, italic: !!f.isItalic, underline: !!f.hasUnderline }];
	}
	return p.segments.flatMap((s) => piecesFromRuns(typeof s.text === 'string' ? s.text : '', segmentRuns(s)));
}

/** "dd/mm/yyyy" of a day. */
export function frenchDate(d: Date): string {
	const p = (n: number) => String(n).padStart(2, '0');
	return `${p(d.getDate())}/${p(d.getMonth() + 1)}/${d.getFullYear()}`;
}

/** "HH:MM:SS:FF" of t at a whole frame rate (at least 1); frames = round(t × rate). */
export function frameTimecode(t: number, fps: number): string {
	const rate = Math.max(1, Math.round(finite(fps) && fps > 0 ? fps : 25));
	const frames = Math.max(0, Math.round((finite(t) ? t : 0) * rate));
	const p = (n: number) => String(n).padStart(2, '0');
	const whole = Math.floor(frames / rate);
	return `${p(Math.floor(whole / 3600))}:${p(Math.floor((whole % 3600) / 60))}:${p(whole % 60)}:${p(frames % rate)}`;
}

/** The source's frame rate, 25 when absent. */
export function sourceFps(project: ProjectDocument): number {
	const f = project.video?.source?.fps;
	return finite(f) && f > 0 ? f : 25;
}

export function startOffset(project: ProjectDocument): number {
	const o = project.timeline?.startTimecodeOffset;
	return finite(o) ? o : 0;
}

/** French collation, accents and case ignored. */
export const frenchCompare = new Intl.Collator('fr', { sensitivity: 'base' }).compare;

/** Roles in `sortOrder`, then by name. */
export function rolesInOrder(project: ProjectDocument): Role[] {
	return [...(project.roles ?? [])].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || frenchCompare(a.name ?? '', b.name ?? ''));
}

/** The path of a file in the output folder. */
export function joinPath(folder: string, name: string): string {
	return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** The six hexadecimal digits of a "#rgb"/"#rrggbb" colour ("#" optional, either case), else null. */
export function hexColourDigits(colour: unknown): string | null {
	const m = typeof colour === 'string' ? /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim()) : null;
	if (!m) return null;
	return m[1].length === 3 ? [...m[1]].map((ch) => ch + ch).join('') : m[1];
}
