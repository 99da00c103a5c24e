// The croisillé as a printable PDF: cover, grid of roles by loop (landscape), the roles list and
// the script with each phrase's styled runs.
import { degrees, type PDFDocument, type PDFImage, type PDFPage } from 'pdf-lib';
import type { ProjectDocument } from '../../document/types';
import { frenchDate, joinPath, phrasePieces, singleFile, writerOutput, type ScopeOptions, type WriterResult } from './common';
import { croisilleScope, rowTitle, type CroisilleScope } from './croisilleScope';
import {
	A4,
	A4_LANDSCAPE,
	BAND,
	drawCentred,
	drawRight,
	drawText,
	fitText,
	hLine,
	INK,
	MARGIN,
	MUTED,
	newDocument,
	pdfColour,
	pdfSafeText,
	RULE,
	stampPages,
	STRIPE,
	wrapText,
	type Fonts
} from './pdfKit';

export interface PdfOptions extends ScopeOptions {
	date?: Date;
	/** JPEG bytes of the cover image. */
	thumbnail?: Uint8Array | null;
}

const TOP_GAP = 24;
const FOOTER = 24;

function cover(doc: PDFDocument, fonts: Fonts, title: string, author: string, date: string, image: PDFImage | null): void {
	const [w, h] = A4;
	const page = doc.addPage(A4);
	page.drawRectangle({ x: 0, y: h - 6, width: w, height: 6, color: INK });
	let titleTop = h - 200;
	if (image) {
		const s = Math.min((w - 96) / image.width, 300 / image.height);
		const iw = image.width * s;
		const ih = image.height * s;
		const x = (w - iw) / 2;
		const y = h - 140 - ih;
		page.drawImage(image, { x, y, width: iw, height: ih });
		page.drawRectangle({ x, y, width: iw, height: ih, borderColor: RULE, borderWidth: 1 });
		titleTop = y - 70;
	}
	let lines = wrapText(title, fonts.bold, 30, w - 96);
	if (lines.length > 4) {
		lines = lines.slice(0, 4);
		lines[3] = fitText(lines[3], fonts.bold, 30, w - 96 - fonts.bold.widthOfTextAtSize('…', 30)) + '…';
	}
	let y = titleTop;
	lines.forEach((line, i) => {
		y = titleTop - i * 37.5;
		drawCentred(page, line, w / 2, y, fonts.bold, 30);
	});
	drawCentred(page, 'Croisillé', w / 2, y - 8 - 13, fonts.regular, 13, MUTED);
	if (author) drawCentred(page, `Auteur(s) : ${author}`, w / 2, 88, fonts.regular, 11, MUTED);
	drawCentred(page, date, w / 2, 72, fonts.regular, 11, MUTED);
}

function grid(doc: PDFDocument, fonts: Fonts, scope: CroisilleScope): void {
	const [w, h] = A4_LANDSCAPE;
	const LOOP = 52;
	const TC = 92;
	const COL = 24;
	const HEAD = 96;
	const ROW = 20;
	const rolesPerPage = Math.max(1, Math.floor((w - 96 - LOOP - TC) / COL));
	const rowsPerPage = Math.max(1, Math.floor((h - MARGIN - TOP_GAP - HEAD - MARGIN - FOOTER) / ROW));
	for (let r0 = 0; r0 < scope.gridRoles.length; r0 += rolesPerPage) {
		const roles = scope.gridRoles.slice(r0, r0 + rolesPerPage);
		for (let i0 = 0; i0 < scope.rows.length; i0 += rowsPerPage) {
			const rows = scope.rows.slice(i0, i0 + rowsPerPage);
			const page = doc.addPage(A4_LANDSCAPE);
			const top = h - MARGIN - TOP_GAP;
			drawText(page, 'Grille croisillé', MARGIN, top - 13, fonts.bold, 13);
			const headBottom = top - 20 - HEAD;
			const right = MARGIN + LOOP + TC + roles.length * COL;
			drawText(page, 'Boucle', MARGIN + 4, headBottom + 8, fonts.bold, 9);
			drawText(page, 'Timecode', MARGIN + LOOP + 4, headBottom + 8, fonts.bold, 9);
			roles.forEach((role, j) => {
				const x = MARGIN + LOOP + TC + j * COL;
				const name = fitText(role.name ?? '', fonts.regular, 8, 82);
				page.drawText(name, { x: x + COL / 2 + 3, y: headBottom + 8, font: fonts.regular, size: 8, color: INK, rotate: degrees(90) });
				page.drawRectangle({ x: x + 2, y: headBottom + 2, width: COL - 4, height: 3, color: pdfColour(role.color) });
			});
			rows.forEach((row, k) => {
				const index = i0 + k;
				const y = headBottom - (k + 1) * ROW;
				if (index % 2 === 0) page.drawRectangle({ x: MARGIN, y, width: right - MARGIN, height: ROW, color: STRIPE });
				if (row.number === null) drawText(page, rowTitle(row), MARGIN + 4, y + 7, fonts.bold, 7);
				else drawText(page, String(row.number), MARGIN + 4, y + 6, fonts.bold, 9);
				drawText(page, scope.timecode(row.inPoint), MARGIN + LOOP + 4, y + 6, fonts.regular, 9);
				roles.forEach((role, j) => {
					if (row.present.has(role.id)) drawCentred(page, 'X', MARGIN + LOOP + TC + j * COL + COL / 2, y + 6, fonts.bold, 10);
				});
			});
			const bottom = headBottom - rows.length * ROW;
			for (let k = 0; k <= rows.length; k++) hLine(page, MARGIN, right, headBottom - k * ROW, 0.6);
			hLine(page, MARGIN, right, headBottom + HEAD, 0.6);
			const xs = [MARGIN, MARGIN + LOOP, ...roles.map((_, j) => MARGIN + LOOP + TC + j * COL), right];
			for (const x of xs) page.drawLine({ start: { x, y: bottom }, end: { x, y: headBottom + HEAD }, thickness: 0.6, color: RULE });
		}
	}
}

function rolesList(doc: PDFDocument, fonts: Fonts, scope: CroisilleScope): void {
	const [w, h] = A4;
	const ROW = 22;
	const perPage = Math.max(1, Math.floor((h - MARGIN - TOP_GAP - 90 - MARGIN - FOOTER) / ROW));
	const cols = [MARGIN, MARGIN + 150, MARGIN + 210, MARGIN + 270, MARGIN + 330];
	const roles = scope.listRoles;
	const pages = Math.max(1, Math.ceil(roles.length / perPage));
	for (let n = 0; n < pages; n++) {
		const page = doc.addPage(A4);
		let y = h - MARGIN - TOP_GAP;
		if (n === 0) {
			drawText(page, 'Liste des rôles', MARGIN, y - 18, fonts.bold, 18);
			drawText(page, `Nombre de rôles : ${roles.length}`, MARGIN, y - 36, fonts.regular, 10, MUTED);
		}
		y -= 70;
		['Nom', 'Lignage', 'Sexe', 'Boucles', 'Description'].forEach((t, i) => drawText(page, t, cols[i], y, fonts.bold, 9));
		hLine(page, MARGIN, w - MARGIN, y - 6, 1, MUTED);
		y -= 6;
		roles.slice(n * perPage, (n + 1) * perPage).forEach((role, k) => {
			const rowTop = y - k * ROW;
			if (k % 2 === 0) page.drawRectangle({ x: MARGIN, y: rowTop - ROW, width: w - 2 * MARGIN, height: ROW, color: STRIPE });
			page.drawCircle({ x: MARGIN + 8, y: rowTop - ROW / 2, size: 4, color: pdfColour(role.color) });
			drawText(page, fitText(role.name ?? '', fonts.regular, 10, 124), MARGIN + 20, rowTop - 15, fonts.regular, 10);
			drawText(page, String(scope.linesOf.get(role.id) ?? 0), cols[1], rowTop - 15, fonts.regular, 10);
			drawText(page, String(scope.loopsOf.get(role.id) ?? 0), cols[3], rowTop - 15, fonts.regular, 10);
			hLine(page, MARGIN, w - MARGIN, rowTop - ROW, 0.5);
		});
		if (n === pages - 1) {
			const count = Math.min(perPage, roles.length - n * perPage);
			drawText(page, `Lignage total : ${scope.totalLines}`, MARGIN, y - count * ROW - 24, fonts.bold, 10);
		}
	}
}

function script(doc: PDFDocument, fonts: Fonts, scope: CroisilleScope, project: ProjectDocument): void {
	const [w, h] = A4;
	const TEXT_X = 178;
	const LINE = 14;
	const roles = new Map((project.roles ?? []).map((r) => [r.id, r]));
	let page: PDFPage = doc.addPage(A4);
	let y = h - MARGIN - TOP_GAP - 18;
	drawText(page, 'Script', MARGIN, y, fonts.bold, 18);
	y -= 20;
	const room = (need: number) => {
		if (y - need < 72) {
			page = doc.addPage(A4);
			y = h - MARGIN - TOP_GAP;
		}
	};
	scope.rows.forEach((row) => {
		room(20 + LINE + 8);
		y -= 20;
		page.drawRectangle({ x: MARGIN, y, width: w - 2 * MARGIN, height: 20, color: BAND });
		drawText(page, rowTitle(row), MARGIN + 6, y + 6, fonts.bold, 10);
		drawRight(
			page,
			`de ${scope.timecode(row.inPoint)} à ${scope.timecode(row.outPoint)}   Durée : ${scope.duration(row.outPoint - row.inPoint)}`,
			w - MARGIN - 6,
			y + 6,
			fonts.regular,
			9,
			MUTED
		);
		y -= 8;
		for (const p of row.phrases) {
			const role = p.roleId ? roles.get(p.roleId) : undefined;
			const lines = layoutRuns(phrasePieces(p), fonts, 10, w - MARGIN - TEXT_X);
			room(Math.max(1, lines.length) * LINE + 4);
			const first = y - LINE + 3;
			drawText(page, fitText((role?.name ?? '').toUpperCase(), fonts.bold, 10, 120), MARGIN, first, fonts.bold, 10, pdfColour(role?.color));
			lines.forEach((line, k) => {
				const ly = first - k * LINE;
				for (const w0 of line) {
					page.drawText(w0.text, { x: TEXT_X + w0.x, y: ly, font: w0.font, size: 10, color: INK });
					if (w0.underline) hLine(page, TEXT_X + w0.x, TEXT_X + w0.x + w0.width, ly - 1.5, 0.6, INK);
				}
			});
			y -= Math.max(1, lines.length) * LINE + 4;
		}
	});
}

interface PlacedWord {
	text: string;
	x: number;
	width: number;
	font: Fonts['regular'];
	underline: boolean;
}

/** Styled runs wrapped word by word, each word in its run's font. */
function layoutRuns(
	pieces: Array<{ text: string; bold: boolean; italic: boolean; underline: boolean }>,
	fonts: Fonts,
	size: number,
	width: number
): PlacedWord[][] {
	const lines: PlacedWord[][] = [[]];
	let x = 0;
	const space = fonts.regular.widthOfTextAtSize(' ', size);
	for (const piece of pieces) {
		const font = piece.bold && piece.italic ? fonts.boldItalic : piece.bold ? fonts.bold : piece.italic ? fonts.italic : fonts.regular;
		const parts = pdfSafeText(piece.text).split(/( )/);
		for (const part of parts) {
			if (part === '') continue;
			if (part === ' ') {
				if (x > 0) x += space;
				continue;
			}
			for (const chunk of wrapText(part, font, size, width)) {
				const cw = font.widthOfTextAtSize(chunk, size);
				if (x > 0 && x + cw > width) {
					lines.push([]);
					x = 0;
				}
				lines[lines.length - 1].push({ text: chunk, x, width: cw, font, underline: piece.underline });
				x += cw;
			}
		}
	}
	return lines.filter((l, i) => l.length > 0 || i === 0);
}

export async function renderCroisillePdf(project: ProjectDocument, options: PdfOptions): Promise<Uint8Array | null> {
	const scope = croisilleScope(project, options);
	if (!scope) return null;
	const name = project.metadata?.name ?? '';
	const { doc, fonts } = await newDocument(name || 'Croisillé');
	let image: PDFImage | null = null;
	if (options.thumbnail) {
		try {
			image = await doc.embedJpg(options.thumbnail);
		} catch {
			image = null;
		}
	}
	const author = typeof project.metadata?.author === 'string' ? project.metadata.author : '';
	cover(doc, fonts, name || 'Croisillé', author, frenchDate(options.date ?? new Date()), image);
	grid(doc, fonts, scope);
	rolesList(doc, fonts, scope);
	script(doc, fonts, scope, project);
	stampPages(doc, fonts, name, null, 1);
	return doc.save();
}

/** The cover image: the project thumbnail's bytes, nothing on any failure. */
async function loadThumbnail(project: ProjectDocument): Promise<Uint8Array | null> {
	try {
		return await writerOutput.thumbnail(project);
	} catch {
		return null;
	}
}

export async function exportPdf(project: ProjectDocument, options: ScopeOptions): Promise<WriterResult> {
	const folder = await writerOutput.folder(project);
	if (!croisilleScope(project, options)) return { files: [], directory: null };
	const bytes = await renderCroisillePdf(project, { ...options, date: writerOutput.now(), thumbnail: await loadThumbnail(project) });
	if (!bytes) return { files: [], directory: null };
	const path = joinPath(folder, `${writerOutput.baseName(project)}.pdf`);
	await writerOutput.writeBytes(path, bytes);
	return { files: [singleFile(path)], directory: null };
}
