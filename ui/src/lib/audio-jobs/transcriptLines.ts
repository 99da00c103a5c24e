// A finished transcript's words grouped into lines, and a line's words cut into band segments.
// Pure functions: times in milliseconds in, segments in seconds out.

export interface TranscriptWord {
	text: string;
	startMs: number;
	endMs: number;
	confidence?: number;
	speakerId: string;
}

export interface TranscriptLine {
	id: string;
	speakerId: string;
	startMs: number;
	endMs: number;
	text: string;
	confidence: number;
	words: TranscriptWord[];
}

export interface CutSegment {
	text: string;
	startTime: number;
	endTime: number;
}

const LINE_BREAK_GAP_MS = 400;
const MIN_LINE_MS = 300;
const HARD_BREAK_GAP_MS = 250;
const GAP_SCALE_MS = 300;
const MIN_SCORE = 0.2;
const MIN_SEGMENT_MS = 250;
const MAX_SEGMENT_MS = 2500;
const MAX_SEGMENT_WORDS = 7;
const MAX_WANTED_BREAKS = 12;

const UNSPACED_LANGUAGES = new Set(['ja', 'zh', 'yue', 'th', 'lo', 'my', 'km']);

/** Whether the language writes its words without spaces between them. */
function isUnspaced(language: string | null | undefined): boolean {
	return UNSPACED_LANGUAGES.has(String(language ?? '').toLowerCase().split(/[-_]/)[0]);
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function word(raw: unknown, speaker?: unknown): TranscriptWord {
	const w = (raw ?? {}) as Record<string, unknown>;
	return {
		text: String(w.text ?? ''),
		startMs: num(w.startMs),
		endMs: num(w.endMs),
		confidence: typeof w.confidence === 'number' ? w.confidence : undefined,
		speakerId: String(speaker ?? w.speakerId ?? '')
	};
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The timed words of a result: version 3's words, version 2's phrases' words, else its segments. */
export function wordsOf(result: unknown): TranscriptWord[] {
	const r = (result ?? {}) as Record<string, unknown>;
	if (r.version === 3) return list(r.words).map((w) => word(w));
	if (r.version === 2) return list(r.phrases).flatMap((p) => list((p as Record<string, unknown>)?.words).map((w) => word(w, (p as Record<string, unknown>)?.speakerId)));
	return list(r.segments).map((w) => word(w));
}

const SENTENCE_END = /[.?!][)»"'\]]?$/;

function lineOf(words: TranscriptWord[], index: number, joiner: string): TranscriptLine {
	const conf = words.map((w) => w.confidence ?? 0);
	return {
		id: `p${index}`,
		speakerId: words[0].speakerId,
		startMs: words[0].startMs,
		endMs: words[words.length - 1].endMs,
		text: words.map((w) => w.text.trim()).join(joiner),
		confidence: conf.reduce((a, b) => a + b, 0) / conf.length,
		words
	};
}

/** Words into lines: a pause over 400 ms, a sentence's end or another speaker starts a line. */
export function groupLines(words: readonly TranscriptWord[], language: string | null | undefined): TranscriptLine[] {
	const joiner = isUnspaced(language) ? '' : ' ';
	const groups: TranscriptWord[][] = [];
	let current: TranscriptWord[] = [];
	for (const w of words) {
		const prev = current[current.length - 1];
		if (prev && (w.startMs - prev.endMs > LINE_BREAK_GAP_MS || SENTENCE_END.test(prev.text.trim()) || w.speakerId !== prev.speakerId)) {
			groups.push(current);
			current = [];
		}
		current.push({ ...w });
	}
	if (current.length > 0) groups.push(current);
	const lines = groups.map((g, i) => lineOf(g, i, joiner));
	// A line too short to read is held on screen, up to the speaker's next line.
	lines.forEach((line, i) => {
		if (line.endMs - line.startMs >= MIN_LINE_MS) return;
		const next = lines.slice(i + 1).find((l) => l.speakerId === line.speakerId);
		const end = Math.max(line.endMs, Math.min(line.startMs + MIN_LINE_MS, next ? next.startMs : Infinity));
		line.endMs = end;
		line.words[line.words.length - 1].endMs = end;
	});
	return lines;
}

/** Seconds per segment for a density between 0 (coarse) and 1 (fine). */
export function secondsPerSegment(density: number): number {
	const d = Math.min(1, Math.max(0, Number.isFinite(density) ? density : 0.5));
	return 1.4 + (0.5 - 1.4) * d;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const letters = (text: string) => (text.match(/[\p{L}\p{N}]/gu) ?? []).length;

function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const mid = s.length >> 1;
	return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

/**
 * Cuts a line's words into pieces (arrays of words) at its pauses and, for the rest, at its
 * best-scored boundaries: about one piece per `r` seconds, none longer than 2.5 s or 7 words.
 */
export function cutWords(words: readonly TranscriptWord[], r: number): TranscriptWord[][] {
	const n = words.length;
	if (n === 0) return [];
	if (n === 1) return [[words[0]]];
	const speed = words.map((w) => (w.endMs - w.startMs) / Math.max(letters(w.text), 1));
	const m = median(speed) || 1;
	const hard: boolean[] = [];
	const score: number[] = [];
	for (let b = 0; b < n - 1; b++) {
		const gap = words[b + 1].startMs - words[b].endMs;
		hard.push(gap > HARD_BREAK_GAP_MS);
		const slow = clamp(Math.max(speed[b], speed[b + 1]) / m - 1, 0, 1.5);
		const punct = /[,;:]$/.test(words[b].text.trim()) ? 0.5 : 0;
		score.push(1 * clamp(gap / GAP_SCALE_MS, 0, 1.5) + 0.7 * slow + 0.3 * punct);
	}
	// A break after word b ends a piece at b.
	const breaks = new Set<number>(hard.flatMap((h, b) => (h ? [b] : [])));
	const span = (from: number, to: number) => words[to].endMs - words[from].startMs;
	const allowed = (b: number): boolean => {
		let left = -1;
		let right = n - 1;
		for (const k of breaks) {
			if (k < b && k > left) left = k;
			if (k > b && k < right) right = k;
		}
		return span(left + 1, b) >= MIN_SEGMENT_MS && span(b + 1, right) >= MIN_SEGMENT_MS;
	};
	const lineSeconds = span(0, n - 1) / 1000;
	let wanted = clamp(Math.round(lineSeconds / r) - 1, 0, MAX_WANTED_BREAKS) - breaks.size;
	const candidates = score
		.map((s, b) => ({ s, b }))
		.filter(({ s, b }) => !hard[b] && s >= MIN_SCORE)
		.sort((x, y) => y.s - x.s || x.b - y.b);
	for (const { b } of candidates) {
		if (wanted <= 0) break;
		if (!allowed(b)) continue;
		breaks.add(b);
		wanted--;
	}
	const pieces = () => {
		const ends = [...breaks].sort((a, b) => a - b);
		const out: Array<[number, number]> = [];
		let from = 0;
		for (const e of ends) {
			out.push([from, e]);
			from = e + 1;
		}
		out.push([from, n - 1]);
		return out;
	};
	for (;;) {
		const long = pieces().find(([from, to]) => span(from, to) > MAX_SEGMENT_MS || to - from + 1 > MAX_SEGMENT_WORDS);
		if (!long) break;
		let best = -1;
		for (let b = long[0]; b < long[1]; b++) {
			if (!breaks.has(b) && allowed(b) && (best < 0 || score[b] > score[best])) best = b;
		}
		if (best < 0) break;
		breaks.add(best);
	}
	return pieces().map(([from, to]) => words.slice(from, to + 1));
}

/** Pieces as band segments in seconds, shifted by the offset; spaced languages keep a trailing space. */
export function piecesToSegments(pieces: readonly TranscriptWord[][], offsetSeconds: number, language: string | null | undefined): CutSegment[] {
	const unspaced = isUnspaced(language);
	return pieces.map((piece, i) => {
		const text = piece.map((w) => w.text.trim()).join(unspaced ? '' : ' ');
		return {
			text: !unspaced && i < pieces.length - 1 ? `${text} ` : text,
			startTime: piece[0].startMs / 1000 + offsetSeconds,
			endTime: piece[piece.length - 1].endMs / 1000 + offsetSeconds
		};
	});
}
