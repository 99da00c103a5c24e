// Subtitle files (SubRip, ASS/SSA) and the text tracks the back end extracts from a video,
// read into cues: one line of plain text with its start and end in seconds.
import { importServices } from './services';
import { collapseSubtitleSpace, stripSubtitleMarkup } from './subtitleMarkup';

export interface SubtitleCue {
	startTime: number;
	endTime: number;
	text: string;
}

// ---------------------------------------------------------------- bytes to text

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

// Windows-1252 differs from Latin-1 in 0x80–0x9F (’, œ, €, …). Decoded here rather than by
// TextDecoder, which some runtimes map to plain Latin-1 for this label.
const CP1252_HIGH =
	'\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f' +
	'\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178';

export function decodeWindows1252(bytes: Uint8Array): string {
	const parts: string[] = [];
	const CHUNK = 8192;
	for (let i = 0; i < bytes.length; i += CHUNK) {
		const codes = Array.from(bytes.subarray(i, i + CHUNK), (b) => (b >= 0x80 && b <= 0x9f ? CP1252_HIGH.charCodeAt(b - 0x80) : b));
		parts.push(String.fromCharCode(...codes));
	}
	return parts.join('');
}

/**
 * UTF-16 written without a byte-order mark: subtitle text is mostly ASCII (times, digits,
 * arrows), so one byte of each pair is NUL. The side the NULs fall on gives the byte order.
 */
function unmarkedUtf16(bytes: Uint8Array): 'utf-16le' | 'utf-16be' | null {
	const n = Math.min(bytes.length, 4096) & ~1;
	if (n < 4) return null;
	let even = 0;
	let odd = 0;
	for (let i = 0; i < n; i += 2) {
		if (bytes[i] === 0) even++;
		if (bytes[i + 1] === 0) odd++;
	}
	const pairs = n / 2;
	if (odd >= pairs * 0.3 && even <= odd / 10) return 'utf-16le';
	if (even >= pairs * 0.3 && odd <= even / 10) return 'utf-16be';
	return null;
}

/**
 * Subtitle files come in whatever encoding their author's system used: a UTF-8 mark is
 * dropped, a UTF-16 mark (or the NUL pattern of UTF-16 without one) gives UTF-16, valid UTF-8
 * stays UTF-8, and anything else is Windows-1252 (the usual encoding of French SubRip files
 * made on Windows).
 */
export function decodeSubtitleBytes(bytes: Uint8Array): string {
	if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf)
		return new TextDecoder('utf-8').decode(bytes.subarray(3));
	if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
	if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
	const utf16 = unmarkedUtf16(bytes);
	if (utf16) return new TextDecoder(utf16).decode(bytes);
	try {
		return strictUtf8.decode(bytes);
	} catch {
		return decodeWindows1252(bytes);
	}
}

// ---------------------------------------------------------------- SubRip

const SRT_TIMING = /(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})/;

function srtTimeToSeconds(h: string, m: string, s: string, ms: string): number {
	return Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;
}

const normaliseLineEnds = (text: string) => text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
const isBlank = (line: string) => /^[ \t\f\v\u00a0\ufeff]*$/.test(line);
const CUE_NUMBER = /^\s*\d+\s*$/;

/** Cues read from a text, and what the reader saw when it kept none. */
export interface SubtitleRead {
	cues: SubtitleCue[];
	/** Why nothing was found, in French; null when some cue was kept. */
	emptyReason: string | null;
}

function keepCue(cues: SubtitleCue[], startTime: number, endTime: number, text: string): void {
	if (text !== '' && endTime > startTime) cues.push({ startTime, endTime, text });
}

/**
 * SubRip, line by line: a timing line opens a cue (a blank line between two cues is usual but
 * not needed; the cue number written just before a timing line is not text), the lines after
 * it up to a blank line or the next timing line are its text.
 */
export function readSrt(content: string): SubtitleRead {
	const cues: SubtitleCue[] = [];
	const text = normaliseLineEnds(String(content ?? ''));
	let arrows = 0;
	let timings = 0;
	let open: { startTime: number; endTime: number; lines: string[] } | null = null;
	const close = () => {
		if (open) keepCue(cues, open.startTime, open.endTime, collapseSubtitleSpace(stripSubtitleMarkup(open.lines.join(' '), { ass: false })));
		open = null;
	};
	for (const line of text.split('\n')) {
		if (isBlank(line)) {
			close();
			continue;
		}
		if (line.includes('-->')) {
			arrows++;
			// Without a blank line before it, the cue number just above belongs to this cue.
			if (open && CUE_NUMBER.test(open.lines.at(-1) ?? '')) open.lines.pop();
			close();
			const m = SRT_TIMING.exec(line);
			if (m) {
				timings++;
				open = { startTime: srtTimeToSeconds(m[1], m[2], m[3], m[4]), endTime: srtTimeToSeconds(m[5], m[6], m[7], m[8]), lines: [] };
			}
			continue;
		}
		if (open) open.lines.push(line);
	}
	close();
	return { cues, emptyReason: cues.length > 0 ? null : srtEmptyReason(text, arrows, timings) };
}

export function parseSrt(content: string): SubtitleCue[] {
	return readSrt(content).cues;
}

function srtEmptyReason(text: string, arrows: number, timings: number): string {
	if (text.trim() === '') return EMPTY_REASONS.emptyFile;
	if (text.includes('\u0000')) return EMPTY_REASONS.encoding;
	if (arrows === 0) return EMPTY_REASONS.noSrtTiming;
	if (timings === 0) return EMPTY_REASONS.badSrtTiming;
	return EMPTY_REASONS.allDropped(timings);
}

// ---------------------------------------------------------------- ASS / SSA

const ASS_TIME = /^(\d+):(\d{2}):(\d{2})\.(\d{1,3})$/;

/** h:mm:ss.cc; some writers give three digits after the point (thousandths), read as such. */
function assTimeToSeconds(field: string): number {
	const m = ASS_TIME.exec(String(field ?? '').trim());
	if (!m) return 0;
	return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number('0.' + m[4]);
}

const startsWithWord = (line: string, word: string) => line.slice(0, word.length).toLowerCase() === word;

export function readAss(content: string): SubtitleRead {
	const cues: SubtitleCue[] = [];
	let inEvents = false;
	let sawEvents = false;
	let formats = 0;
	let dialogues = 0;
	let fields: string[] | null = null;
	const text = normaliseLineEnds(String(content ?? ''));
	for (const raw of text.split('\n')) {
		const line = raw.trim();
		if (line.startsWith('[')) {
			// Section names are written in any case ("[events]" by some tools).
			inEvents = line.toLowerCase() === '[events]';
			sawEvents ||= inEvents;
			continue;
		}
		if (!inEvents) continue;
		if (startsWithWord(line, 'format:')) {
			fields = line
				.slice('Format:'.length)
				.split(',')
				.map((f) => f.trim().toLowerCase());
			if (fields.includes('start') && fields.includes('end') && fields.includes('text')) formats++;
			continue;
		}
		if (!startsWithWord(line, 'dialogue:') || !fields) continue;
		const start = fields.indexOf('start');
		const end = fields.indexOf('end');
		const textAt = fields.indexOf('text');
		if (start < 0 || end < 0 || textAt < 0) continue;
		dialogues++;
		const values = line.slice('Dialogue:'.length).replace(/^\s+/, '').split(',');
		const startTime = assTimeToSeconds(values[start] ?? '');
		const endTime = assTimeToSeconds(values[end] ?? '');
		keepCue(cues, startTime, endTime, collapseSubtitleSpace(stripSubtitleMarkup(values.slice(textAt).join(','), { ass: true })));
	}
	return { cues, emptyReason: cues.length > 0 ? null : assEmptyReason(text, sawEvents, formats, dialogues) };
}

export function parseAss(content: string): SubtitleCue[] {
	return readAss(content).cues;
}

function assEmptyReason(text: string, sawEvents: boolean, formats: number, dialogues: number): string {
	if (text.trim() === '') return EMPTY_REASONS.emptyFile;
	if (text.includes('\u0000')) return EMPTY_REASONS.encoding;
	if (!sawEvents) return EMPTY_REASONS.noEvents;
	if (formats === 0) return EMPTY_REASONS.noFormat;
	if (dialogues === 0) return EMPTY_REASONS.noDialogue;
	return EMPTY_REASONS.allDropped(dialogues);
}

export const EMPTY_REASONS = {
	emptyFile: 'Le fichier est vide.',
	encoding: 'L’encodage du fichier n’est pas reconnu : enregistrez-le en UTF-8 puis réessayez.',
	noSrtTiming: 'Aucune ligne de temps (00:00:01,000 --> 00:00:02,000) : ce fichier n’est pas au format SubRip.',
	badSrtTiming: 'Les lignes de temps ne suivent pas le format 00:00:01,000 --> 00:00:02,000.',
	noEvents: 'Aucune section [Events] : ce fichier n’est pas au format ASS ou SSA.',
	noFormat: 'La section [Events] n’a pas de ligne « Format: » donnant Start, End et Text.',
	noDialogue: 'La section [Events] ne contient aucune ligne « Dialogue: ».',
	allDropped: (n: number) =>
		n === 1
			? 'Le sous-titre trouvé est vide, est un dessin ou finit avant de commencer.'
			: `Les ${n} sous-titres trouvés sont vides, sont des dessins ou finissent avant de commencer.`
} as const;

// ---------------------------------------------------------------- files and tracks

function subtitleExtension(path: string): string {
	const p = String(path ?? '');
	const dot = p.lastIndexOf('.');
	return (dot < 0 ? '' : p.slice(dot + 1)).toLowerCase();
}

export class SubtitleImporter {
	parseSrt(content: string): SubtitleCue[] {
		return parseSrt(content);
	}

	parseAss(content: string): SubtitleCue[] {
		return parseAss(content);
	}

	/** Reads a subtitle file (any of the usual encodings) and picks the reader by extension. */
	async readSubtitleFile(path: string): Promise<SubtitleRead> {
		const ext = subtitleExtension(path);
		if (ext !== 'srt' && ext !== 'ass' && ext !== 'ssa') throw new Error('Format non supporté : .' + ext);
		const text = decodeSubtitleBytes(await importServices.readBytes(path));
		return ext === 'srt' ? readSrt(text) : readAss(text);
	}

	async parseSubtitleFile(path: string): Promise<SubtitleCue[]> {
		return (await this.readSubtitleFile(path)).cues;
	}

	/** Text of an embedded track: ASS/SSA as such, every other codec arrives as SubRip. */
	parseSubtitleContent(text: string, codec: string): SubtitleCue[] {
		const c = String(codec ?? '').toLowerCase();
		return c === 'ass' || c === 'ssa' ? parseAss(text) : parseSrt(text);
	}
}

export const subtitleImporter = new SubtitleImporter();

export const parseSubtitleFile = (path: string) => subtitleImporter.parseSubtitleFile(path);
export const parseSubtitleContent = (text: string, codec: string) => subtitleImporter.parseSubtitleContent(text, codec);
