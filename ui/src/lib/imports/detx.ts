// DETX dubbing scripts (XML) read into a new project document: lines become phrases
// with their segments, roles become roles, loop markers loops and shot markers bookmarks.
import { buildProjectTemplate, defaultTrack } from '../document/template';
import { formatTimecode } from '../document/timecode';
import { newId } from '../document/ids';
import type { Bookmark, Loop, Phrase, ProjectDocument, Role, Track } from '../document/types';
import { ports } from '../state/ports';
import { importServices } from './services';
import { decodeWindows1252 } from './subtitles';
import { baseName } from './video';
import { errorText } from '../text';

const DETX_FPS = 25;
const MAX_DETX_TRACKS = 8;
const NO_LIPSYNC_START = '01:00:00:00';

export const defaultSplitGapSeconds = 1;

/** The notice the pages show (kind error, 6000 ms) when a DETX file cannot be read. */
export const DETX_READ_FAILED = 'Impossible de lire ce fichier DETX. Vérifiez son contenu puis réessayez.';

/** The platform file dialog for one DETX file; null when the user cancels. */
export function chooseDetxFile(): Promise<string | null> {
	return importServices.pickFile({ filters: [{ name: 'DETX', extensions: ['detx'] }] });
}

export interface DetxSegment {
	text: string;
	startTC: string;
	endTC: string;
}

export interface DetxLine {
	role: string;
	track: number;
	segments: DetxSegment[];
	startTC: string;
	endTC: string;
	/** Line of the file where its `<line>` element starts (from 1), when known. */
	sourceLine?: number;
}

export interface DetxRole {
	id: string;
	name: string;
	color: string;
	description: string;
}

export interface DetxData {
	header: {
		version: string;
		videoFile: string;
		videoStartTimestamp: string;
		lastPosition: { timecode: string; track: number };
	};
	roles: DetxRole[];
	lines: DetxLine[];
	loops: Array<{ number: number; timecode: string }>;
	shots: Array<{ timecode: string }>;
}

export interface DetxConvertOptions {
	splitGapSeconds?: number;
}

export function isValidPause(value: unknown): value is number {
	return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

// ---------------------------------------------------------------- bytes to text

function asciiPrefix(bytes: Uint8Array, limit = 512): string {
	let s = '';
	for (let i = 0; i < Math.min(bytes.length, limit); i++) s += String.fromCharCode(bytes[i]);
	return s;
}

// Labels that the web's encoding rules read as Windows-1252.
const LATIN1_LABELS = new Set(['iso-8859-1', 'iso8859-1', 'latin1', 'l1', 'windows-1252', 'cp1252', 'us-ascii', 'ascii', 'cp819', 'ibm819', 'iso-ir-100', 'x-cp1252']);

function decoderFor(label: string): TextDecoder | null {
	try {
		return new TextDecoder(label);
	} catch {
		return null;
	}
}

/**
 * Decodes a DETX file as an XML parser reads bytes: a byte-order mark first, then the
 * encoding named by the XML declaration, else UTF-8.
 */
export function decodeDetxBytes(bytes: Uint8Array): string {
	if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf)
		return new TextDecoder('utf-8').decode(bytes.subarray(3));
	if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
	if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
	// UTF-16 without a mark starts "<\0?\0" or "\0<\0?".
	if (bytes.length >= 4 && bytes[0] === 0x3c && bytes[1] === 0 && bytes[2] === 0x3f && bytes[3] === 0)
		return new TextDecoder('utf-16le').decode(bytes);
	if (bytes.length >= 4 && bytes[0] === 0 && bytes[1] === 0x3c && bytes[2] === 0 && bytes[3] === 0x3f)
		return new TextDecoder('utf-16be').decode(bytes);
	const head = asciiPrefix(bytes);
	const decl = /^\s*<\?xml\b[^>]*?\bencoding\s*=\s*["']([A-Za-z][A-Za-z0-9._-]*)["']/.exec(head);
	if (decl) {
		const label = decl[1].toLowerCase();
		if (LATIN1_LABELS.has(label)) return decodeWindows1252(bytes);
		if (!label.startsWith('utf-16')) {
			const decoder = decoderFor(label);
			if (decoder) return decoder.decode(bytes);
		}
	}
	return new TextDecoder('utf-8').decode(bytes);
}

// ---------------------------------------------------------------- timecodes

/**
 * The four numbers of a timecode. Drop-frame timecodes are written with ";"
 * (usually before the frames only): the separator differs, the value does not.
 */
function timecodeParts(tc: string): [number, number, number, number] | null {
	const parts = String(tc ?? '').split(/[:;]/);
	if (parts.length !== 4) return null;
	const [h, m, s, f] = parts.map((p) => {
		const n = parseInt(p, 10);
		return Number.isNaN(n) ? 0 : n;
	});
	return [h, m, s, f];
}

function timecodeToSeconds(tc: string): number {
	const parts = timecodeParts(tc);
	if (!parts) return 0;
	const [h, m, s, f] = parts;
	return h * 3600 + m * 60 + s + f / DETX_FPS;
}

function compareTimecodes(a: string, b: string): -1 | 0 | 1 {
	const x = timecodeToSeconds(a);
	const y = timecodeToSeconds(b);
	return x < y ? -1 : x > y ? 1 : 0;
}

function timecodeFrames(tc: string): number {
	const parts = timecodeParts(tc);
	if (!parts) return 0;
	const [h, m, s, f] = parts;
	return ((h * 60 + m) * 60 + s) * DETX_FPS + f;
}

// ---------------------------------------------------------------- reading the XML

const attr = (el: Element | undefined | null, name: string): string => el?.getAttribute(name) ?? '';
const firstTag = (root: Document | Element, name: string): Element | undefined => root.getElementsByTagName(name)[0];
const allTags = (root: Element | undefined, name: string): Element[] => (root ? Array.from(root.getElementsByTagName(name)) : []);

type Token =
	| { kind: 'text'; text: string }
	| { kind: 'lipsync'; timecode: string; link: string }
	| { kind: 'other' };

/** Segments of one line from its tokens; the end may move to a later running start. */
function buildLineSegments(
	tokens: Token[],
	startTC: string,
	provisionalEnd: string
): { segments: DetxSegment[]; endTC: string } {
	const segments: DetxSegment[] = [];
	let running = startTC;
	let from = 0;
	const c = tokens.findIndex((t) => t.kind === 'text');
	if (c >= 2) {
		const before = tokens.slice(0, c);
		const last = before[before.length - 1];
		if (before.every((t) => t.kind === 'lipsync') && last.kind === 'lipsync' && last.link === 'off') {
			const first = before[0] as Extract<Token, { kind: 'lipsync' }>;
			const a = first.timecode || startTC;
			const b = last.timecode || startTC;
			segments.push({ text: (tokens[c] as Extract<Token, { kind: 'text' }>).text, startTC: a, endTC: b });
			running = b;
			from = c + 1;
		}
	}
	let pending = '';
	for (let i = from; i < tokens.length; i++) {
		const t = tokens[i];
		if (t.kind === 'text') pending += t.text;
		else if (t.kind === 'lipsync') {
			const at = t.timecode || running;
			if (pending !== '') {
				segments.push({ text: pending, startTC: running, endTC: at });
				pending = '';
			}
			running = at;
		}
	}
	let endTC = provisionalEnd;
	if (pending !== '') {
		const seg = { text: pending, startTC: running, endTC: provisionalEnd };
		if (compareTimecodes(running, provisionalEnd) > 0) {
			seg.endTC = running;
			endTC = running;
		}
		segments.push(seg);
	}
	return { segments, endTC };
}

function parseLine(line: Element): DetxLine {
	const children = Array.from(line.children);
	const marks = children.filter((c) => c.tagName === 'lipsync');
	const firstWith = (list: Element[], type: string | null): string => {
		for (const m of list) {
			if (type !== null && attr(m, 'type') !== type) continue;
			const tc = attr(m, 'timecode');
			return tc;
		}
		return '';
	};
	const startTC = firstWith(marks, 'in_open') || firstWith(marks, null) || NO_LIPSYNC_START;
	const reversed = [...marks].reverse();
	const provisionalEnd = firstWith(reversed, 'out_open') || firstWith(reversed, null) || startTC;
	const tokens: Token[] = children.map((c) => {
		if (c.tagName === 'text') return { kind: 'text', text: c.textContent ?? '' };
		if (c.tagName === 'lipsync') return { kind: 'lipsync', timecode: attr(c, 'timecode'), link: attr(c, 'link') };
		return { kind: 'other' };
	});
	const { segments, endTC } = buildLineSegments(tokens, startTC, provisionalEnd);
	const track = parseInt(attr(line, 'track'), 10);
	return { role: attr(line, 'role'), track: Number.isNaN(track) ? 0 : track, segments, startTC, endTC };
}

function parserErrorText(doc: Document): string | null {
	const err = doc.getElementsByTagName('parsererror')[0];
	if (!err) return null;
	return (err.textContent ?? '').trim() || 'document XML invalide';
}

/** Why a DETX text is refused before it reaches the XML parser. */
export const DETX_DTD_REFUSED =
	'Ce fichier DETX contient une déclaration DOCTYPE ou ENTITY. Un fichier DETX n’en a pas besoin : elle est refusée, car ses entités peuvent se développer sans fin.';

/**
 * The parser of the web view expands entities without limit (a few nested
 * ones give gigabytes), so a declaration is refused before parsing.
 */
function assertNoDeclarations(xml: string): void {
	if (/<!\s*(DOCTYPE|ENTITY)/i.test(xml)) throw new Error(DETX_DTD_REFUSED);
}

/**
 * The file line (from 1) of each `<line>` start tag, in document order; comments, CDATA
 * sections and processing instructions are passed over as the parser passes them.
 */
function lineTagPositions(xml: string): number[] {
	const out: number[] = [];
	let line = 1;
	let i = 0;
	const skipTo = (end: string, from: number) => {
		const at = xml.indexOf(end, from);
		return at < 0 ? xml.length : at + end.length;
	};
	while (i < xml.length) {
		const lt = xml.indexOf('<', i);
		if (lt < 0) break;
		for (let k = i; k < lt; k++) if (xml.charCodeAt(k) === 10) line++;
		let next: number;
		if (xml.startsWith('<!--', lt)) next = skipTo('-->', lt + 4);
		else if (xml.startsWith('<![CDATA[', lt)) next = skipTo(']]>', lt + 9);
		else if (xml.startsWith('<?', lt)) next = skipTo('?>', lt + 2);
		else {
			if (xml.startsWith('<line', lt) && /[\s/>]/.test(xml.charAt(lt + 5))) out.push(line);
			next = lt + 1;
		}
		for (let k = lt; k < next && k < xml.length; k++) if (xml.charCodeAt(k) === 10) line++;
		i = Math.max(next, lt + 1);
	}
	return out;
}

/** Parses DETX text already decoded. */
export function parseDetxText(xml: string): DetxData {
	assertNoDeclarations(xml);
	if (typeof DOMParser === 'undefined') throw new Error('Erreur de parsing XML: analyseur XML indisponible');
	let doc: Document;
	try {
		doc = new DOMParser().parseFromString(xml, 'application/xml');
	} catch (err) {
		throw new Error('Erreur de parsing XML: ' + (errorText(err)));
	}
	const parseError = parserErrorText(doc);
	if (parseError !== null) throw new Error('Erreur de parsing XML: ' + parseError);
	const header = firstTag(doc, 'header');
	if (!header) throw new Error('Header manquant dans le fichier DETX');
	const cappella = firstTag(header, 'cappella');
	const videofile = firstTag(header, 'videofile');
	const last = firstTag(header, 'last_position');
	const lastTrack = parseInt(attr(last, 'track'), 10);
	const data: DetxData = {
		header: {
			version: attr(cappella, 'version') || 'unknown',
			videoFile: videofile?.textContent ?? '',
			videoStartTimestamp: attr(videofile, 'timestamp') || '00:00:00:00',
			lastPosition: { timecode: attr(last, 'timecode') || '00:00:00:00', track: Number.isNaN(lastTrack) ? 0 : lastTrack }
		},
		roles: allTags(firstTag(doc, 'roles'), 'role').map((r) => ({
			id: attr(r, 'id'),
			name: attr(r, 'name'),
			color: attr(r, 'color') || '#000000',
			description: attr(r, 'description')
		})),
		lines: [],
		loops: [],
		shots: []
	};
	const body = firstTag(doc, 'body');
	const positions = lineTagPositions(xml);
	const order = new Map<Element, number>(Array.from(doc.getElementsByTagName('line')).map((el, i) => [el, i]));
	data.lines = allTags(body, 'line').map((el) => {
		const line = parseLine(el);
		const at = positions[order.get(el) ?? -1];
		if (at !== undefined) line.sourceLine = at;
		return line;
	});
	for (const l of allTags(body, 'loop')) {
		const timecode = attr(l, 'timecode');
		if (!timecode) continue;
		const n = parseInt(attr(l, 'number'), 10);
		data.loops.push({ number: n > 0 ? n : 0, timecode });
	}
	for (const s of allTags(body, 'shot')) {
		const timecode = attr(s, 'timecode');
		if (timecode) data.shots.push({ timecode });
	}
	return data;
}

// ---------------------------------------------------------------- splitting at pauses

/** The groups of a line; a single group is the list unchanged (blank segments included). */
function splitSegmentsAtPauses(segments: DetxSegment[], threshold: number): DetxSegment[][] {
	if (!(threshold > 0)) return [segments];
	const groups: Array<{ first: number; last: number }> = [];
	let current: { first: number; last: number; maxEnd: number } | null = null;
	for (let i = 0; i < segments.length; i++) {
		const seg = segments[i];
		if (seg.text.trim() === '') continue;
		const start = timecodeFrames(seg.startTC);
		const end = timecodeFrames(seg.endTC);
		if (current && (start - current.maxEnd) / DETX_FPS >= threshold) {
			groups.push({ first: current.first, last: current.last });
			current = null;
		}
		if (!current) current = { first: i, last: i, maxEnd: end };
		else {
			current.last = i;
			current.maxEnd = Math.max(current.maxEnd, end);
		}
	}
	if (groups.length === 0) return [segments];
	if (current) groups.push({ first: current.first, last: current.last });
	return groups.map((g) => segments.slice(g.first, g.last + 1));
}

export function hasSplitCandidates(lines: DetxLine[]): boolean {
	let extra = 0;
	for (const line of lines) {
		extra += splitSegmentsAtPauses(line.segments, defaultSplitGapSeconds).length - 1;
		if (extra >= 2) return true;
	}
	return false;
}

export function countPhrasesAfterSplit(lines: DetxLine[], threshold: number): number {
	let total = 0;
	for (const line of lines) total += splitSegmentsAtPauses(line.segments, threshold).length;
	return total;
}

function splitLine(line: DetxLine, threshold: number): DetxLine[] {
	const groups = splitSegmentsAtPauses(line.segments, threshold);
	if (groups.length <= 1) return [line];
	return groups.map((segments) => {
		let endTC = segments[0].endTC;
		for (const s of segments) if (compareTimecodes(s.endTC, endTC) > 0) endTC = s.endTC;
		return { ...line, segments, startTC: segments[0].startTC, endTC };
	});
}

// ---------------------------------------------------------------- conversion

export class DetxImporter {
	readonly defaultSplitGapSeconds = defaultSplitGapSeconds;

	/** Reads the file's bytes through the file access of the interface and parses them. */
	async parseDetxFile(path: string): Promise<DetxData> {
		try {
			const bytes = await importServices.readBytes(path);
			return parseDetxText(decodeDetxBytes(bytes));
		} catch (err) {
			console.error('Erreur lors du parsing du fichier DETX:', err);
			throw new Error('Impossible de parser le fichier DETX: ' + (errorText(err)));
		}
	}

	parseDetxText(xml: string): DetxData {
		return parseDetxText(xml);
	}

	timecodeToSeconds(tc: string): number {
		return timecodeToSeconds(tc);
	}

	compareTimecodes(a: string, b: string): -1 | 0 | 1 {
		return compareTimecodes(a, b);
	}

	hasSplitCandidates(lines: DetxLine[]): boolean {
		return hasSplitCandidates(lines);
	}

	countPhrasesAfterSplit(lines: DetxLine[], threshold: number): number {
		return countPhrasesAfterSplit(lines, threshold);
	}

	splitSegmentsAtPauses(segments: DetxSegment[], threshold: number): DetxSegment[][] {
		return splitSegmentsAtPauses(segments, threshold);
	}

	convertToRezeruProject(data: DetxData, projectName: string, options: DetxConvertOptions = {}): ProjectDocument {
		return convertDetxToProject(data, projectName, options);
	}
}

export interface DetxConversion {
	document: ProjectDocument;
	/** One French sentence per line of the file that gave no valid phrase and was left out. */
	warnings: string[];
}

/**
 * Role ids as the project knows them: an empty id and every repeat of an earlier one get a new
 * id. The first of each keeps it, so the lines naming it stay with the role a lookup finds first.
 */
function distinctRoleIds(roles: DetxRole[]): string[] {
	const seen = new Set<string>();
	return roles.map((r) => {
		const id = r.id === '' || seen.has(r.id) ? newId() : r.id;
		seen.add(id);
		return id;
	});
}

const lineLabel = (line: DetxLine) => (line.sourceLine !== undefined ? `Ligne ${line.sourceLine}` : 'Une ligne');

/** Why a line (or one of its split groups) gives no valid phrase, or null when it gives one. */
function lineProblem(line: DetxLine, offset: number): string | null {
	const start = timecodeToSeconds(line.startTC);
	const end = timecodeToSeconds(line.endTC);
	if (!(end > start)) return `elle n’a pas de durée : sa fin (${line.endTC}) n’est pas après son début (${line.startTC})`;
	if (start < offset) return `elle commence (${line.startTC}) avant le timecode de début de la vidéo indiqué dans l’en-tête`;
	let cursor = start;
	for (const seg of line.segments) {
		const a = timecodeToSeconds(seg.startTC);
		const b = timecodeToSeconds(seg.endTC);
		if (a < cursor - 1e-7 || b < a || b > end + 1e-7) return 'ses repères de synchronisation (lipsync) ne se suivent pas';
		cursor = b;
	}
	return null;
}

/** The notice that lists the lines an import left out, or null when it left none. */
export function detxWarningsNotice(warnings: readonly string[]): string | null {
	if (warnings.length === 0) return null;
	const shown = warnings.slice(0, 5).join(' ; ');
	const more = warnings.length > 5 ? ` ; et ${warnings.length - 5} autres` : '';
	const count = warnings.length === 1 ? '1 ligne du fichier DETX n’a donné aucune réplique valide et a été ignorée' : `${warnings.length} lignes du fichier DETX n’ont donné aucune réplique valide et ont été ignorées`;
	return `${count} : ${shown}${more}.`;
}

export function convertDetxToProject(data: DetxData, projectName: string, options: DetxConvertOptions = {}): ProjectDocument {
	return convertDetx(data, projectName, options).document;
}

/** The conversion with the lines it left out. */
export function convertDetx(data: DetxData, projectName: string, options: DetxConvertOptions = {}): DetxConversion {
	const threshold = options.splitGapSeconds ?? 0;
	if (!isValidPause(threshold)) throw new Error('La pause minimale doit être un nombre positif ou nul.');
	const prefs = ports.preferences.get();
	const doc = buildProjectTemplate(projectName, null, {
		defaultVolume: prefs.defaultVolume,
		boldByDefault: prefs.newProjectsBoldByDefault
	});
	const offset = timecodeToSeconds(data.header.videoStartTimestamp);
	const fps = doc.video.source?.fps && doc.video.source.fps > 0 ? doc.video.source.fps : DETX_FPS;
	const tc = (t: number) => formatTimecode(t, offset, fps);
	const seconds = (text: string) => Math.max(0, timecodeToSeconds(text) - offset);

	const roleIds = distinctRoleIds(data.roles);
	const roles: Role[] = data.roles.map((r, i) => ({
		id: roleIds[i],
		name: r.name,
		color: r.color || '#000000',
		font: 'Sans-serif',
		isVisible: true,
		sortOrder: i
	}));

	let maxTrack = -1;
	for (const line of data.lines) maxTrack = Math.max(maxTrack, line.track);
	const trackCount = Math.max(2, Math.min(maxTrack + 1, MAX_DETX_TRACKS));
	if (maxTrack >= MAX_DETX_TRACKS)
		console.warn(
			`[detx-import] Detx references track ${maxTrack}; capping to ${MAX_DETX_TRACKS - 1}, phrases on higher tracks will be clamped`
		);
	const tracks: Track[] = Array.from({ length: trackCount }, (_, i) => defaultTrack(i));

	const warnings: string[] = [];
	const lines: DetxLine[] = [];
	for (const source of data.lines) {
		let problem: string | null = null;
		for (const line of splitLine(source, threshold)) {
			const found = lineProblem(line, offset);
			if (found === null) lines.push(line);
			else problem ??= found;
		}
		if (problem !== null) warnings.push(`${lineLabel(source)} : ${problem}`);
	}
	if (warnings.length > 0) console.warn(`[detx-import] ${warnings.length} lignes ignorées :`, warnings);
	const phrases: Phrase[] = lines.map((line) => {
		const start = seconds(line.startTC);
		const end = seconds(line.endTC);
		const segments =
			line.segments.length > 0
				? line.segments.map((s) => ({ text: s.text, startTime: seconds(s.startTC), endTime: seconds(s.endTC) }))
				: [{ text: '', startTime: start, endTime: end }];
		return {
			id: newId(),
			trackId: Math.min(Math.max(0, line.track), trackCount - 1),
			roleId: line.role,
			startTime: start,
			endTime: end,
			startTC: tc(start),
			endTC: tc(end),
			text: segments.map((s) => s.text).join(''),
			formatting: { hasUnderline: false, isItalic: false, isBold: false },
			segments
		};
	});

	let totalDuration = doc.timeline.totalDuration;
	if (phrases.length > 0) {
		let maxEnd = 0;
		for (const p of phrases) maxEnd = Math.max(maxEnd, p.endTime);
		totalDuration = Math.ceil(maxEnd) + 10;
	}

	const markers = data.loops
		.map((m, index) => ({ ...m, index, at: seconds(m.timecode) }))
		.sort((a, b) => timecodeToSeconds(a.timecode) - timecodeToSeconds(b.timecode) || a.index - b.index);
	const loops: Loop[] = [];
	markers.forEach((m, g) => {
		const start = m.at;
		const end = g + 1 < markers.length ? markers[g + 1].at : totalDuration;
		if (end - start <= 0) return;
		const roleIds: string[] = [];
		for (const p of phrases) {
			if (p.startTime < end && p.endTime > start && p.roleId && !roleIds.includes(p.roleId)) roleIds.push(p.roleId);
		}
		loops.push({
			id: newId(),
			label: '',
			startTime: start,
			endTime: end,
			startTC: tc(start),
			endTC: tc(end),
			roleIds,
			autoNumber: m.number > 0 ? m.number : g + 1
		});
	});

	const bookmarks: Bookmark[] = data.shots.map((s) => ({
		id: newId(),
		timecode: seconds(s.timecode),
		timecodeString: s.timecode,
		label: '',
		source: 'auto'
	}));

	const next: ProjectDocument = {
		...doc,
		roles,
		phrases,
		loops,
		bookmarks,
		timeline: { ...doc.timeline, startTimecodeOffset: offset, totalDuration, tracks }
	};
	if (data.header.videoFile !== '') {
		next.video = {
			...doc.video,
			source: {
				path: data.header.videoFile,
				filename: baseName(data.header.videoFile),
				duration: totalDuration,
				fps: DETX_FPS,
				dimensions: { width: 1920, height: 1080 }
			}
		};
	}
	return { document: next, warnings };
}

export const detxImporter = new DetxImporter();
