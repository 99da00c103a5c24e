// Reads a PDF with pdf.js into page records (text items with their colour, filled cell
// rectangles, ruling lines) and hands them to the sheet parser. The library and its worker
// are loaded on the first read only.
import {
	SHEET_MESSAGES,
	SheetReadError,
	maxPdfBytes,
	maxPdfPages,
	parseDialogueSheet,
	type DialogueDraft,
	type PageFill,
	type PageLine,
	type PageRecord,
	type PageText
} from './pdfSheet';

type Matrix = [number, number, number, number, number, number];

/** A × B: applies B first, then A. */
function multiply(a: Matrix, b: Matrix): Matrix {
	return [
		a[0] * b[0] + a[2] * b[1],
		a[1] * b[0] + a[3] * b[1],
		a[0] * b[2] + a[2] * b[3],
		a[1] * b[2] + a[3] * b[3],
		a[0] * b[4] + a[2] * b[5] + a[4],
		a[1] * b[4] + a[3] * b[5] + a[5]
	];
}

const apply = (m: Matrix, x: number, y: number): [number, number] => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** The operator codes the walk reads (pdf.js's `OPS` and `DrawOPS` hold them). */
export interface OperatorCodes {
	save: number;
	restore: number;
	transform: number;
	paintFormXObjectBegin: number;
	paintFormXObjectEnd: number;
	setFillRGBColor: number;
	setFillTransparent: number;
	setGState: number;
	setTextMatrix: number;
	beginText: number;
	setLeading: number;
	moveText: number;
	setLeadingMoveText: number;
	nextLine: number;
	showText: number;
	showSpacedText: number;
	nextLineShowText: number;
	nextLineSetSpacingShowText: number;
	constructPath: number;
	fill: number;
	eoFill: number;
	fillStroke: number;
	eoFillStroke: number;
	closeFillStroke: number;
	closeEOFillStroke: number;
	stroke: number;
	closeStroke: number;
}

export interface DrawCodes {
	moveTo: number;
	lineTo: number;
	curveTo: number;
	quadraticCurveTo: number;
	closePath: number;
}

export interface PaintedText {
	text: string;
	x: number;
	y: number;
	color: string;
}

export interface PageGraphics {
	fills: PageFill[];
	lines: PageLine[];
	texts: PaintedText[];
}

interface GraphicsState {
	matrix: Matrix;
	fill: string;
	alpha: number;
	textMatrix: Matrix;
	tx: number;
	ty: number;
	leading: number;
}

function glyphText(glyphs: unknown): string {
	if (typeof glyphs === 'string') return glyphs;
	if (!Array.isArray(glyphs)) return '';
	let s = '';
	for (const g of glyphs) {
		if (typeof g === 'number') {
			if (g < -100) s += ' ';
		} else if (g && typeof g === 'object' && typeof (g as { unicode?: unknown }).unicode === 'string') {
			s += (g as { unicode: string }).unicode;
		}
	}
	return s;
}

/** Walks a page's operator list for painted texts, filled rectangles and straight segments. */
export function collectPageGraphics(
	operatorList: { fnArray: ArrayLike<number>; argsArray: ArrayLike<unknown> },
	viewportTransform: number[],
	ops: OperatorCodes,
	draw: DrawCodes
): PageGraphics {
	const out: PageGraphics = { fills: [], lines: [], texts: [] };
	let st: GraphicsState = {
		matrix: [...viewportTransform] as Matrix,
		fill: '#000000',
		alpha: 1,
		textMatrix: IDENTITY,
		tx: 0,
		ty: 0,
		leading: 0
	};
	const stack: GraphicsState[] = [];
	const fills = new Set([ops.fill, ops.eoFill, ops.fillStroke, ops.eoFillStroke, ops.closeFillStroke, ops.closeEOFillStroke]);
	const strokes = new Set([ops.stroke, ops.closeStroke]);

	const showText = (glyphs: unknown) => {
		const text = glyphText(glyphs);
		if (text.trim() === '' || !(st.alpha > 0) || st.fill === '') return;
		const [x, y] = apply(multiply(st.matrix, st.textMatrix), st.tx, st.ty);
		out.texts.push({ text, x, y, color: st.fill });
	};

	const flush = (points: Array<[number, number]>, curved: boolean, filled: boolean) => {
		if (curved || points.length < 2) return;
		for (let i = 0; i + 1 < points.length; i++) {
			const [x1, y1] = points[i];
			const [x2, y2] = points[i + 1];
			if (Math.abs(x1 - x2) < 0.1 || Math.abs(y1 - y2) < 0.1) out.lines.push({ x1, y1, x2, y2 });
		}
		if (!filled || st.fill === '' || !(st.alpha > 0.5) || points.length < 4) return;
		const xs = points.map((p) => p[0]);
		const ys = points.map((p) => p[1]);
		const left = Math.min(...xs);
		const right = Math.max(...xs);
		const top = Math.min(...ys);
		const bottom = Math.max(...ys);
		const onEdges = points.every(
			([x, y]) =>
				(Math.abs(x - left) < 0.1 || Math.abs(x - right) < 0.1) && (Math.abs(y - top) < 0.1 || Math.abs(y - bottom) < 0.1)
		);
		if (onEdges) out.fills.push({ x: left, y: top, width: right - left, height: bottom - top, color: st.fill });
	};

	const walkPath = (data: ArrayLike<number>, filled: boolean) => {
		let points: Array<[number, number]> = [];
		let curved = false;
		let i = 0;
		const point = (x: number, y: number) => apply(st.matrix, x, y);
		while (i < data.length) {
			const code = data[i];
			if (code === draw.moveTo) {
				flush(points, curved, filled);
				points = [point(data[i + 1], data[i + 2])];
				curved = false;
				i += 3;
			} else if (code === draw.lineTo) {
				points.push(point(data[i + 1], data[i + 2]));
				i += 3;
			} else if (code === draw.curveTo) {
				curved = true;
				points.push(point(data[i + 5], data[i + 6]));
				i += 7;
			} else if (code === draw.quadraticCurveTo) {
				curved = true;
				points.push(point(data[i + 3], data[i + 4]));
				i += 5;
			} else if (code === draw.closePath) {
				if (points.length > 0) points.push(points[0]);
				flush(points, curved, filled);
				points = points.length > 0 ? [points[0]] : [];
				curved = false;
				i += 1;
			} else break;
		}
		flush(points, curved, filled);
	};

	const { fnArray, argsArray } = operatorList;
	for (let k = 0; k < fnArray.length; k++) {
		const fn = fnArray[k];
		const args = (argsArray[k] ?? []) as unknown[];
		switch (fn) {
			case ops.save:
				stack.push({ ...st });
				break;
			case ops.restore:
				if (stack.length > 0) st = stack.pop()!;
				break;
			case ops.transform:
				st.matrix = multiply(st.matrix, args as unknown as Matrix);
				break;
			case ops.paintFormXObjectBegin: {
				stack.push({ ...st });
				const m = args[0];
				if (Array.isArray(m) || ArrayBuffer.isView(m)) st.matrix = multiply(st.matrix, Array.from(m as ArrayLike<number>) as Matrix);
				break;
			}
			case ops.paintFormXObjectEnd:
				if (stack.length > 0) st = stack.pop()!;
				break;
			case ops.setFillRGBColor:
				st.fill = String(args[0] ?? '').toUpperCase();
				break;
			case ops.setFillTransparent:
				st.fill = '';
				break;
			case ops.setGState:
				for (const entry of (args[0] ?? []) as Array<[string, unknown]>) {
					if (Array.isArray(entry) && entry[0] === 'ca' && typeof entry[1] === 'number') st.alpha = entry[1];
				}
				break;
			case ops.setTextMatrix:
				st.textMatrix = Array.from(args as ArrayLike<number>).slice(0, 6) as Matrix;
				st.tx = 0;
				st.ty = 0;
				break;
			case ops.beginText:
				st.textMatrix = IDENTITY;
				st.tx = 0;
				st.ty = 0;
				break;
			case ops.setLeading:
				st.leading = -Number(args[0]);
				break;
			case ops.moveText:
				st.tx += Number(args[0]);
				st.ty += Number(args[1]);
				break;
			case ops.setLeadingMoveText:
				st.leading = Number(args[1]);
				st.tx += Number(args[0]);
				st.ty += Number(args[1]);
				break;
			case ops.nextLine:
				st.ty += st.leading;
				break;
			case ops.showText:
			case ops.showSpacedText:
				showText(args[0]);
				break;
			case ops.nextLineShowText:
				st.ty += st.leading;
				showText(args[0]);
				break;
			case ops.nextLineSetSpacingShowText:
				st.ty += st.leading;
				showText(args[2]);
				break;
			case ops.constructPath: {
				const paint = args[0] as number;
				const filled = fills.has(paint);
				if (!filled && !strokes.has(paint)) break;
				const data = (args[1] as unknown[] | undefined)?.[0];
				if (data && typeof (data as ArrayLike<number>).length === 'number') walkPath(data as ArrayLike<number>, filled);
				break;
			}
		}
	}
	return out;
}

// ---------------------------------------------------------------- the library

/** The parts of pdf.js the reader uses. */
export interface PdfLibrary {
	getDocument(params: Record<string, unknown>): {
		promise: Promise<PdfDocument>;
		destroy(): Promise<void>;
	};
	OPS: Record<string, number>;
	DrawOPS?: Record<string, number>;
}

interface PdfDocument {
	numPages: number;
	getPage(n: number): Promise<PdfPage>;
	destroy(): Promise<void>;
}

interface PdfPage {
	getViewport(params: { scale: number }): { width: number; height: number; transform: number[] };
	streamTextContent(params?: Record<string, unknown>): ReadableStream<{ items: Array<Record<string, unknown>> }>;
	getOperatorList(): Promise<{ fnArray: number[]; argsArray: unknown[] }>;
	cleanup(): boolean | void;
}

export type PdfLibraryLoader = () => Promise<PdfLibrary>;

/** Loads the library with the worker that ships among the interface's own assets. */
const bundledLoader: PdfLibraryLoader = async () => {
	const [lib, worker] = await Promise.all([
		import('pdfjs-dist/legacy/build/pdf.mjs'),
		import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url')
	]);
	lib.GlobalWorkerOptions.workerSrc = worker.default;
	return lib as unknown as PdfLibrary;
};

let loader: PdfLibraryLoader = bundledLoader;
let library: Promise<PdfLibrary> | null = null;

/** Replaces how the library is loaded (tests load it in Node). */
export function setPdfLibraryLoader(next: PdfLibraryLoader | null): void {
	loader = next ?? bundledLoader;
	library = null;
}

function loadLibrary(): Promise<PdfLibrary> {
	if (!library) {
		library = loader().catch((err) => {
			library = null;
			throw err;
		});
	}
	return library;
}

function abortError(signal?: AbortSignal): unknown {
	return signal?.reason ?? new DOMException('Lecture annulée.', 'AbortError');
}

export function isAbortError(err: unknown): boolean {
	return !!err && typeof err === 'object' && (err as { name?: unknown }).name === 'AbortError';
}

function codesOf(lib: PdfLibrary): { ops: OperatorCodes; draw: DrawCodes } {
	const draw = lib.DrawOPS ?? { moveTo: 0, lineTo: 1, curveTo: 2, quadraticCurveTo: 3, closePath: 4 };
	return { ops: lib.OPS as unknown as OperatorCodes, draw: draw as unknown as DrawCodes };
}

const compact = (s: string) => s.replace(/\s+/g, '');

async function readPage(
	doc: PdfDocument,
	n: number,
	lib: PdfLibrary,
	signal: AbortSignal | undefined
): Promise<PageRecord> {
	const page = await doc.getPage(n);
	try {
		const viewport = page.getViewport({ scale: 1 });
		const vt = viewport.transform as Matrix;
		const items: Array<Record<string, unknown>> = [];
		const reader = page.streamTextContent().getReader();
		try {
			for (;;) {
				if (signal?.aborted) throw abortError(signal);
				const { value, done } = await reader.read();
				if (done) break;
				items.push(...(value?.items ?? []));
			}
		} finally {
			reader.releaseLock?.();
		}
		if (signal?.aborted) throw abortError(signal);
		const { ops, draw } = codesOf(lib);
		const graphics = collectPageGraphics(await page.getOperatorList(), vt, ops, draw);
		const texts: PageText[] = [];
		for (const item of items) {
			const str = typeof item.str === 'string' ? item.str : '';
			if (str.trim() === '' || !Array.isArray(item.transform)) continue;
			const m = multiply(vt, item.transform as Matrix);
			const height = Math.hypot(m[2], m[3]);
			const x = m[4];
			const baseline = m[5];
			const key = compact(str);
			const painted = graphics.texts.find(
				(t) => Math.abs(t.x - x) <= 2 && Math.abs(t.y - baseline) <= 2 && compact(t.text) === key
			);
			const text: PageText = { text: str, x, y: baseline - 0.8 * height, width: Number(item.width) || 0, height };
			if (painted && /^#[0-9A-F]{6}$/.test(painted.color)) text.color = painted.color;
			texts.push(text);
		}
		return { number: n, width: viewport.width, height: viewport.height, texts, fills: graphics.fills, lines: graphics.lines };
	} finally {
		page.cleanup();
	}
}

/**
 * What a failed read tells the user. The library's own texts are English and name its
 * internals ("Pages tree contains circular reference."): they go to the log, and the user
 * gets one of ours.
 */
function readFailure(err: unknown, signal: AbortSignal | undefined): unknown {
	if (signal?.aborted) return abortError(signal);
	if (err instanceof SheetReadError || isAbortError(err)) return err;
	const name = err && typeof err === 'object' ? (err as { name?: unknown }).name : undefined;
	if (name === 'PasswordException') return new SheetReadError(SHEET_MESSAGES.password, { cause: err });
	if (name === 'InvalidPDFException') return new SheetReadError(SHEET_MESSAGES.invalid, { cause: err });
	console.warn('[pdf-import] lecture du PDF échouée:', err);
	return new SheetReadError(SHEET_MESSAGES.damaged, { cause: err });
}

/**
 * Reads a dialogue sheet from a PDF's bytes. `onProgress` gets (pages done, page count):
 * 0 once the document is open, then after each page.
 */
export async function readPdfDialogueSheet(
	bytes: Uint8Array,
	signal?: AbortSignal,
	onProgress?: (done: number, total: number) => void
): Promise<DialogueDraft> {
	if (signal?.aborted) throw abortError(signal);
	if (bytes.byteLength > maxPdfBytes) throw new SheetReadError(SHEET_MESSAGES.tooLarge);
	if (bytes.byteLength === 0) throw new SheetReadError(SHEET_MESSAGES.empty);
	let lib: PdfLibrary;
	try {
		lib = await loadLibrary();
	} catch (err) {
		console.error('[pdf-import] chargement du lecteur PDF échoué:', err);
		throw new SheetReadError(SHEET_MESSAGES.readerUnavailable, { cause: err });
	}
	if (signal?.aborted) throw abortError(signal);
	// The library takes ownership of the buffer it is given: hand it a copy.
	const task = lib.getDocument({
		data: bytes.slice(),
		useSystemFonts: true,
		disableFontFace: true,
		stopAtErrors: true,
		isEvalSupported: false
	});
	const onAbort = () => void task.destroy();
	signal?.addEventListener('abort', onAbort, { once: true });
	try {
		const doc = await task.promise;
		if (doc.numPages > maxPdfPages) throw new SheetReadError(SHEET_MESSAGES.tooManyPages);
		onProgress?.(0, doc.numPages);
		const pages: PageRecord[] = [];
		for (let n = 1; n <= doc.numPages; n++) {
			if (signal?.aborted) throw abortError(signal);
			pages.push(await readPage(doc, n, lib, signal));
			onProgress?.(n, doc.numPages);
		}
		return parseDialogueSheet(pages);
	} catch (err) {
		throw readFailure(err, signal);
	} finally {
		signal?.removeEventListener('abort', onAbort);
		await task.destroy().catch(() => {});
	}
}
