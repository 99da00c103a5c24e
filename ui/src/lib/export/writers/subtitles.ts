// SRT and ASS subtitle files of the band's phrases: the whole band, a range, or one file per
// selected loop. The texts are built by the pure `renderSrt` and `renderAss`.
import type { Phrase, ProjectDocument, Role, StyledPiece } from '../../document/types';
import { fileSlug } from '../../text/slug';
import { fitNamePart } from '../names';
import {
	byStart,
	hexColourDigits,
	hiddenRoleIds,
	joinPath,
	loopRoles,
	onSelectedTrack,
	overlaps,
	phrasePieces,
	roleMap,
	selectedLoops,
	uniqueName,
	visibleRoleIds,
	writeInTurn,
	writerOutput,
	type ScopeOptions,
	type WriterResult
} from './common';

export interface SubtitleOptions extends ScopeOptions {
	rolePrefix?: boolean;
}

export interface SubtitleJob {
	inPoint: number;
	outPoint: number;
	phrases: Phrase[];
	outputPath: string;
	loopLabel: string | null;
	loopIndex: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The band's length for subtitles: the last phrase end, bounded by the source when known. */
export function subtitleDuration(project: ProjectDocument): number {
	const ends = (project.phrases ?? []).map((p) => p.endTime).filter((e) => finite(e) && e > 0);
	const src = project.video?.source?.duration;
	if (ends.length) {
		const last = Math.max(...ends);
		return finite(src) && src > 0 ? Math.min(last, src) : last;
	}
	const tl = project.timeline?.totalDuration;
	return Math.max(finite(src) ? src : 0, finite(tl) ? tl : 0, 1);
}

/** The files of one subtitle export, each with its phrases. */
function planSubtitleJobs(project: ProjectDocument, options: ScopeOptions, folder: string, base: string, ext: string): SubtitleJob[] {
	const phrases = project.phrases ?? [];
	const visible = visibleRoleIds(project);
	const hidden = hiddenRoleIds(project);
	const shown = (p: Phrase) => !(p.roleId && hidden.has(p.roleId));
	const duration = subtitleDuration(project);
	if (options.exportMode === 'loops') {
		const jobs: SubtitleJob[] = [];
		// Two labels can share a slug ("Scène 1", "Scene 1"): each file gets its own name.
		const taken = new Set<string>();
		selectedLoops(project, options.selectedLoopIds).forEach((loop, index) => {
			const roles = new Set(loopRoles(loop, phrases, visible));
			const inLoop = phrases.filter((p) => p.roleId && roles.has(p.roleId) && overlaps(p, loop.startTime, loop.endTime));
			if (!inLoop.length) return;
			const label = loop.label || `boucle-${loop.autoNumber}`;
			jobs.push({
				inPoint: loop.startTime,
				outPoint: loop.endTime,
				phrases: inLoop,
				outputPath: joinPath(folder, `${uniqueName(`${base}-${fitNamePart(fileSlug(label, true), `${base}-.${ext}`)}`, taken)}.${ext}`),
				loopLabel: label,
				loopIndex: index
			});
		});
		return jobs;
	}
	const onTracks = phrases.filter((p) => onSelectedTrack(p, options.selectedTrackIds) && shown(p));
	if (options.exportMode === 'range') {
		const start = finite(options.inPoint) ? options.inPoint : 0;
		const end = finite(options.outPoint) ? options.outPoint : duration;
		const inRange = onTracks.filter((p) => overlaps(p, start, end));
		if (!inRange.length) return [];
		return [{ inPoint: start, outPoint: end, phrases: inRange, outputPath: joinPath(folder, `${base}-plage.${ext}`), loopLabel: null, loopIndex: null }];
	}
	if (!onTracks.length) return [];
	return [{ inPoint: 0, outPoint: duration, phrases: onTracks, outputPath: joinPath(folder, `${base}.${ext}`), loopLabel: null, loopIndex: null }];
}

/** Prefixes are used when asked, else exactly when the file's phrases have several roles. */
function usesRolePrefix(phrases: readonly Phrase[], option: boolean | undefined): boolean {
	if (typeof option === 'boolean') return option;
	return new Set(phrases.map((p) => p.roleId ?? '')).size > 1;
}

function rolePrefix(p: Phrase, roles: Map<string, Role>): string {
	const role = p.roleId ? roles.get(p.roleId) : undefined;
	return `[${role ? role.name.toUpperCase() : '?'}] : `;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function srtTime(t: number): string {
	const ms = Math.round(Math.max(0, finite(t) ? t : 0) * 1000);
	const s = Math.floor(ms / 1000);
	return `${pad(Math.floor(s / 3600))}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)},${pad(ms % 1000, 3)}`;
}

export function assTime(t: number): string {
	const cs = Math.round(Math.max(0, finite(t) ? t : 0) * 100);
	const s = Math.floor(cs / 100);
	return `${Math.floor(s / 3600)}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}.${pad(cs % 100)}`;
}

function srtPiece(piece: StyledPiece): string {
	let t = piece.text;
	if (piece.bold) t = `<b>${t}</b>`;
	if (piece.italic) t = `<i>${t}</i>`;
	if (piece.underline) t = `<u>${t}</u>`;
	return t;
}

export function renderSrt(project: ProjectDocument, phrases: readonly Phrase[], rolePrefixOn: boolean): string {
	const roles = roleMap(project);
	const cues = [...phrases].sort(byStart).map((p, i) => {
		const text = (rolePrefixOn ? rolePrefix(p, roles) : '') + phrasePieces(p).map(srtPiece).join('');
		return `${i + 1}\n${srtTime(p.startTime)} --> ${srtTime(p.endTime)}\n${text}\n`;
	});
	return cues.join('\n');
}

/** Commas and line breaks become spaces, runs of spaces one space, trimmed. */
function cleanAssField(text: string): string {
	return text.replace(/[,\r\n]/g, ' ').replace(/ {2,}/g, ' ').trim();
}

/** "&H00BBGGRR" of a hexadecimal role colour, white for anything else. */
function assColour(colour: unknown): string {
	const hex = hexColourDigits(colour);
	if (!hex) return '&H00FFFFFF';
	const [r, g, b] = [hex.slice(0, 2), hex.slice(2, 4), hex.slice(4, 6)];
	return `&H00${(b + g + r).toUpperCase()}`;
}

function escapeAss(text: string): string {
	return text.replace(/[{}]/g, (c) => '\\' + c).replace(/\r\n|\r|\n/g, '\\N');
}

function assPiece(piece: StyledPiece): string {
	const open = (piece.bold ? '{\\b1}' : '') + (piece.italic ? '{\\i1}' : '') + (piece.underline ? '{\\u1}' : '');
	const close = (piece.underline ? '{\\u0}' : '') + (piece.italic ? '{\\i0}' : '') + (piece.bold ? '{\\b0}' : '');
	return open + escapeAss(piece.text) + close;
}

const styleLine = (name: string, font: string, colour: string) =>
	`Style: ${name},${font},48,${colour},&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,24,24,48,1`;

export function renderAss(project: ProjectDocument, phrases: readonly Phrase[], rolePrefixOn: boolean): string {
	const roles = roleMap(project);
	const sorted = [...phrases].sort(byStart);
	const taken = new Set(['inconnu']);
	const styleOf = new Map<string, string>();
	const styles: string[] = [];
	let unknownUsed = false;
	for (const p of sorted) {
		const role = p.roleId ? roles.get(p.roleId) : undefined;
		if (!role) {
			unknownUsed = true;
			continue;
		}
		if (styleOf.has(role.id)) continue;
		const name = uniqueName(fileSlug(role.name ?? '') || `role-${styles.length + 1}`, taken);
		styleOf.set(role.id, name);
		styles.push(styleLine(name, cleanAssField(role.font ?? '') || 'Arial', assColour(role.color)));
	}
	if (unknownUsed) styles.push(styleLine('inconnu', 'Arial', '&H00FFFFFF'));
	const events = sorted.map((p) => {
		const role = p.roleId ? roles.get(p.roleId) : undefined;
		const style = role ? styleOf.get(role.id)! : 'inconnu';
		const name = role ? cleanAssField(role.name ?? '') : '?';
		const text = (rolePrefixOn ? escapeAss(rolePrefix(p, roles)) : '') + phrasePieces(p).map(assPiece).join('');
		return `Dialogue: 0,${assTime(p.startTime)},${assTime(p.endTime)},${style},${name},0,0,0,,${text}`;
	});
	return [
		'[Script Info]',
		'ScriptType: v4.00+',
		'PlayResX: 1920',
		'PlayResY: 1080',
		'WrapStyle: 0',
		'ScaledBorderAndShadow: yes',
		'',
		'[V4+ Styles]',
		'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
		...styles,
		'',
		'[Events]',
		'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
		...events,
		''
	].join('\n');
}

async function exportSubtitles(project: ProjectDocument, options: SubtitleOptions, ext: 'srt' | 'ass'): Promise<WriterResult> {
	const out = writerOutput;
	const folder = await out.folder(project);
	const jobs = planSubtitleJobs(project, options, folder, out.baseName(project), ext);
	const render = ext === 'srt' ? renderSrt : renderAss;
	const files = await writeInTurn(jobs, async (job) => {
		await out.writeText(job.outputPath, render(project, job.phrases, usesRolePrefix(job.phrases, options.rolePrefix)));
		return { path: job.outputPath, loopLabel: job.loopLabel, loopIndex: job.loopIndex, durationSec: Math.max(0, job.outPoint - job.inPoint) };
	});
	return { files, directory: files.length > 1 ? folder : null };
}

export const exportSrt = (project: ProjectDocument, options: SubtitleOptions) => exportSubtitles(project, options, 'srt');
export const exportAss = (project: ProjectDocument, options: SubtitleOptions) => exportSubtitles(project, options, 'ass');
