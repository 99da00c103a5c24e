// Subtitle files (SubRip, ASS/SSA) and the text tracks the back end extracts from a video,
// read into cues: one line of plain text with its start and end in seconds.
import { importServices } from './services';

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
 * Subtitle files come in whatever encoding their author's system used: a UTF-8 mark is
 * dropped, a UTF-16 mark gives UTF-16, valid UTF-8 stays UTF-8, and anything else is
 * Windows-1252 (the usual encoding of French SubRip files made on Windows).
 */
export function decodeSubtitleBytes(bytes: Uint8Array): string {
	if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf)
		return new TextDecoder('utf-8').decode(bytes.subarray(3));
	if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
	if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
	try {
		return strictUtf8.decode(bytes);
	} catch {
		return decodeWindows1252(bytes);
	}
}

// ---------------------------------------------------------------- SubRip

const SRT_TIMING = /(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})/;

export function srtTimeToSeconds(h: string, m: string, s: string, ms: string): number {
	return Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;
}

const normaliseLineEnds = (text: string) => text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

export function parseSrt(content: string): SubtitleCue[] {
	const cues: SubtitleCue[] = [];
	const blocks = normaliseLineEnds(String(content ?? ''))
		.trim()
		.split(/\n[ \t\f\v\u00a0\ufeff]*\n/);
	for (const block of blocks) {
		const lines = block.trim().split('\n');
		const at = lines.findIndex((l) => l.includes('-->'));
		if (at < 0) continue;
		const m = SRT_TIMING.exec(lines[at]);
		if (!m) continue;
		const startTime = srtTimeToSeconds(m[1], m[2], m[3], m[4]);
		const endTime = srtTimeToSeconds(m[5], m[6], m[7], m[8]);
		const text = collapse(
			lines
				.slice(at + 1)
				.join(' ')
				.replace(/<[^>]*>/g, '')
		);
		if (text !== '' && endTime > startTime) cues.push({ startTime, endTime, text });
	}
	return cues;
}

// ---------------------------------------------------------------- ASS / SSA

const ASS_TIME = /^(\d+):(\d{2}):(\d{2})\.(\d{2})$/;

export function assTimeToSeconds(field: string): number {
	const m = ASS_TIME.exec(String(field ?? '').trim());
	if (!m) return 0;
	return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(m[4]) / 100;
}

export function parseAss(content: string): SubtitleCue[] {
	const cues: SubtitleCue[] = [];
	let inEvents = false;
	let fields: string[] | null = null;
	for (const raw of normaliseLineEnds(String(content ?? '')).split('\n')) {
		const line = raw.trim();
		if (line === '[Events]') {
			inEvents = true;
			continue;
		}
		if (line.startsWith('[')) {
			inEvents = false;
			continue;
		}
		if (!inEvents) continue;
		if (line.startsWith('Format:')) {
			fields = line
				.slice('Format:'.length)
				.split(',')
				.map((f) => f.trim());
			continue;
		}
		if (!line.startsWith('Dialogue:') || !fields) continue;
		const start = fields.indexOf('Start');
		const end = fields.indexOf('End');
		const textAt = fields.indexOf('Text');
		if (start < 0 || end < 0 || textAt < 0) continue;
		const values = line.slice('Dialogue:'.length).replace(/^\s+/, '').split(',');
		const startTime = assTimeToSeconds(values[start] ?? '');
		const endTime = assTimeToSeconds(values[end] ?? '');
		const text = collapse(
			values
				.slice(textAt)
				.join(',')
				.replace(/\{[^}]*\}/g, '')
				.replace(/\\[Nn]/g, ' ')
		);
		if (text !== '' && endTime > startTime) cues.push({ startTime, endTime, text });
	}
	return cues;
}

// ---------------------------------------------------------------- files and tracks

export function subtitleExtension(path: string): string {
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
	async parseSubtitleFile(path: string): Promise<SubtitleCue[]> {
		const ext = subtitleExtension(path);
		if (ext !== 'srt' && ext !== 'ass' && ext !== 'ssa') throw new Error('Format non supporté : .' + ext);
		const text = decodeSubtitleBytes(await importServices.readBytes(path));
		return ext === 'srt' ? parseSrt(text) : parseAss(text);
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
