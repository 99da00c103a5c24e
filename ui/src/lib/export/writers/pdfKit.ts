// Drawing helpers shared by the PDF documents: the standard-font text filter, the palette, text
// fitting and wrapping, and the header and footer stamped on every page once drawn.
import { PDFDocument, PDFFont, PDFPage, rgb, StandardFonts, type RGB } from 'pdf-lib';
import { hexColourDigits } from './common';

export const A4: [number, number] = [595.28, 841.89];
export const A4_LANDSCAPE: [number, number] = [841.89, 595.28];
export const MARGIN = 48;

export const INK = rgb(0.1, 0.1, 0.12);
export const MUTED = rgb(0.38, 0.38, 0.42);
export const RULE = rgb(0.82, 0.82, 0.85);
export const STRIPE = rgb(0.955, 0.955, 0.965);
export const BAND = rgb(0.93, 0.93, 0.945);
const GREY = rgb(0.45, 0.45, 0.45);

// The printable characters of Windows-1252's 0x80–0x9F range, which the standard fonts encode.
const CP1252_EXTRA = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

/** Text the standard PDF fonts can encode: anything else becomes "?". */
export function pdfSafeText(text: string): string {
	let out = '';
	for (const ch of (text ?? '').normalize('NFC').replace(/\r\n?/g, '\n')) {
		const c = ch.codePointAt(0)!;
		if (ch === '\n' || ch === '\t') out += ' ';
		else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || CP1252_EXTRA.has(ch)) out += ch;
		else out += '?';
	}
	return out;
}

/** A hexadecimal colour (3 or 6 digits, "#" optional), grey for anything else. */
export function pdfColour(colour: unknown): RGB {
	const hex = hexColourDigits(colour);
	if (!hex) return GREY;
	const n = parseInt(hex, 16);
	return rgb(((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255);
}

/** "12,50 €". */
export function moneyText(amount: number): string {
	return `${amount.toFixed(2).replace('.', ',')} €`;
}

export interface Fonts {
	regular: PDFFont;
	bold: PDFFont;
	italic: PDFFont;
	boldItalic: PDFFont;
}

export async function newDocument(title: string): Promise<{ doc: PDFDocument; fonts: Fonts }> {
	const doc = await PDFDocument.create();
	doc.setTitle(title);
	doc.setProducer('Velmaris');
	doc.setCreator('Velmaris');
	const [regular, bold, italic, boldItalic] = await Promise.all([
		doc.embedFont(StandardFonts.Helvetica),
		doc.embedFont(StandardFonts.HelveticaBold),
		doc.embedFont(StandardFonts.HelveticaOblique),
		doc.embedFont(StandardFonts.HelveticaBoldOblique)
	]);
	return { doc, fonts: { regular, bold, italic, boldItalic } };
}

/** The text shortened one character at a time until it fits the width. */
export function fitText(text: string, font: PDFFont, size: number, width: number): string {
	let t = pdfSafeText(text);
	while (t.length > 0 && font.widthOfTextAtSize(t, size) > width) t = t.slice(0, -1);
	return t;
}

/** Word wrapping; a word longer than a line is broken between characters. */
export function wrapText(text: string, font: PDFFont, size: number, width: number): string[] {
	const words = pdfSafeText(text).split(' ').filter((w) => w.length > 0);
	const lines: string[] = [];
	let line = '';
	const fits = (t: string) => font.widthOfTextAtSize(t, size) <= width;
	for (const word of words) {
		const candidate = line ? `${line} ${word}` : word;
		if (fits(candidate)) {
			line = candidate;
			continue;
		}
		if (line) lines.push(line);
		line = '';
		let rest = word;
		while (!fits(rest)) {
			let n = 1;
			while (n < rest.length && fits(rest.slice(0, n + 1))) n++;
			lines.push(rest.slice(0, n));
			rest = rest.slice(n);
		}
		line = rest;
	}
	if (line) lines.push(line);
	return lines;
}

export function drawText(page: PDFPage, text: string, x: number, y: number, font: PDFFont, size: number, color: RGB = INK): void {
	const t = pdfSafeText(text);
	if (t) page.drawText(t, { x, y, font, size, color });
}

export function drawRight(page: PDFPage, text: string, right: number, y: number, font: PDFFont, size: number, color: RGB = INK): void {
	const t = pdfSafeText(text);
	drawText(page, t, right - font.widthOfTextAtSize(t, size), y, font, size, color);
}

export function drawCentred(page: PDFPage, text: string, centre: number, y: number, font: PDFFont, size: number, color: RGB = INK): void {
	const t = pdfSafeText(text);
	drawText(page, t, centre - font.widthOfTextAtSize(t, size) / 2, y, font, size, color);
}

export function hLine(page: PDFPage, x1: number, x2: number, y: number, thickness: number, color: RGB = RULE): void {
	page.drawLine({ start: { x: x1, y }, end: { x: x2, y }, thickness, color });
}

/**
 * Stamps every page but the skipped ones: the project name top left, an optional label top
 * right, "Page n/total" bottom right and a rule under the header.
 */
export function stampPages(doc: PDFDocument, fonts: Fonts, projectName: string, label: string | null, skip = 0): void {
	const pages = doc.getPages();
	const total = pages.length;
	pages.forEach((page, i) => {
		if (i < skip) return;
		const { width, height } = page.getSize();
		const top = height - MARGIN + 24 - 8;
		drawText(page, projectName, MARGIN, top, fonts.regular, 8, MUTED);
		if (label) drawRight(page, label, width - MARGIN, top, fonts.regular, 8, MUTED);
		drawRight(page, `Page ${i + 1}/${total}`, width - MARGIN, MARGIN - 24 + 8, fonts.regular, 8, MUTED);
		hLine(page, MARGIN, width - MARGIN, top - 6, 0.5);
	});
}
