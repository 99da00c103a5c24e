// The actors' PDF documents: the fee statement ("Résumé des cachets") and the timecode sheets
// ("Feuille de timecodes"), in one file or split by role or by actor.
import type { PDFDocument, PDFPage } from 'pdf-lib';
import type { ProjectDocument } from '../../document/types';
import { fileSlug } from '../../text/slug';
import { fitNamePart } from '../names';
import { frenchDate, joinPath, uniqueName, writeInTurn, writerOutput, type WriterResult } from './common';
import { comparePerformers, feeStatement, timecodeSheets, type TimecodeSheet } from './billing';
import {
	A4,
	BAND,
	drawRight,
	drawText,
	fitText,
	hLine,
	INK,
	MARGIN,
	moneyText,
	MUTED,
	newDocument,
	pdfColour,
	stampPages,
	STRIPE,
	wrapText,
	type Fonts
} from './pdfKit';

const CACHETS_LABEL = 'Résumé des cachets';
const SHEETS_LABEL = 'Feuille de timecodes';
const [W, H] = A4;
const RIGHT = W - MARGIN;

/** A page cursor: a new page when a block would come within 72 points of the bottom. */
class Cursor {
	page: PDFPage;
	y: number;
	constructor(
		private doc: PDFDocument,
		private onNewPage: (c: Cursor) => void = () => {}
	) {
		this.page = doc.addPage(A4);
		this.y = H - 72;
	}
	newPage(): void {
		this.page = this.doc.addPage(A4);
		this.y = H - 72;
		this.onNewPage(this);
	}
	room(need: number): void {
		if (this.y - need < 72) this.newPage();
	}
}

function titleBlock(c: Cursor, fonts: Fonts, name: string, label: string, date: Date): void {
	drawText(c.page, name, MARGIN, c.y - 20, fonts.bold, 20);
	drawText(c.page, `${label} · ${frenchDate(date)}`, MARGIN, c.y - 38, fonts.regular, 10, MUTED);
	c.y -= 56;
}

const projectName = (p: ProjectDocument) => p.metadata?.name || 'Velmaris';

export async function renderCachetsPdf(project: ProjectDocument, date: Date): Promise<Uint8Array> {
	const st = feeStatement(project);
	const name = projectName(project);
	const { doc, fonts } = await newDocument(name);
	const c = new Cursor(doc);
	titleBlock(c, fonts, name, CACHETS_LABEL, date);
	const d = project.billing?.defaultLineRate;
	const rateText = typeof d === 'number' && Number.isFinite(d) ? `${moneyText(d)} / ligne` : 'non défini';
	drawText(c.page, `Tarif projet : ${rateText} (1 ligne = 50 caractères facturables)`, MARGIN, c.y, fonts.regular, 9, MUTED);
	c.y -= 24;
	const feeX = RIGHT;
	const rateX = RIGHT - 90;
	const linesX = RIGHT - 190;
	const nameWidth = linesX - (MARGIN + 20) - 60;
	for (const g of st.groups) {
		c.room(70);
		c.page.drawRectangle({ x: MARGIN, y: c.y - 20, width: RIGHT - MARGIN, height: 20, color: BAND });
		drawText(c.page, g.performer || 'Sans comédien', MARGIN + 6, c.y - 14, fonts.bold, 10.5);
		drawRight(c.page, moneyText(g.subtotal) + (g.hasMissingRate ? ' *' : ''), RIGHT - 6, c.y - 14, fonts.bold, 10.5);
		c.y -= 34;
		drawText(c.page, 'Rôle', MARGIN + 20, c.y, fonts.bold, 8, MUTED);
		drawRight(c.page, 'Lignes', linesX, c.y, fonts.bold, 8, MUTED);
		drawRight(c.page, 'Tarif / ligne', rateX, c.y, fonts.bold, 8, MUTED);
		drawRight(c.page, 'Cachet', feeX, c.y, fonts.bold, 8, MUTED);
		hLine(c.page, MARGIN, RIGHT, c.y - 4, 0.5);
		c.y -= 4;
		g.roles.forEach((r, i) => {
			c.room(16);
			const top = c.y;
			if (i % 2 === 1) c.page.drawRectangle({ x: MARGIN, y: top - 16, width: RIGHT - MARGIN, height: 16, color: STRIPE });
			const base = top - 11.5;
			c.page.drawCircle({ x: MARGIN + 9, y: top - 8, size: 3.5, color: pdfColour(r.color) });
			drawText(c.page, fitText(r.roleName, fonts.bold, 9.5, nameWidth), MARGIN + 20, base, fonts.bold, 9.5);
			drawRight(c.page, String(r.lines), linesX, base, fonts.regular, 9.5);
			if (r.rate === undefined) drawRight(c.page, 'non défini *', rateX, base, fonts.regular, 9.5, MUTED);
			else drawRight(c.page, moneyText(r.rate), rateX, base, fonts.regular, 9.5);
			if (r.fee === undefined) drawRight(c.page, '?', feeX, base, fonts.regular, 9.5, MUTED);
			else drawRight(c.page, moneyText(r.fee), feeX, base, fonts.regular, 9.5);
			c.y -= 16;
		});
		c.y -= 10;
	}
	c.room(40);
	hLine(c.page, MARGIN, RIGHT, c.y, 1, INK);
	c.y -= 18;
	drawText(c.page, 'Total', MARGIN, c.y, fonts.bold, 12);
	drawRight(c.page, moneyText(st.total) + (st.hasMissingRate ? ' *' : ''), RIGHT, c.y, fonts.bold, 12);
	if (st.hasMissingRate) {
		c.y -= 20;
		drawText(c.page, '* Tarif non défini pour au moins un rôle : cachet non calculé, exclu des totaux.', MARGIN, c.y, fonts.regular, 8, MUTED);
	}
	stampPages(doc, fonts, name, CACHETS_LABEL);
	return doc.save();
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export async function renderSheetsPdf(project: ProjectDocument, sheets: readonly TimecodeSheet[], date: Date): Promise<Uint8Array> {
	const name = projectName(project);
	const { doc, fonts } = await newDocument(name);
	let current: TimecodeSheet | null = null;
	const c = new Cursor(doc, (cur) => {
		if (!current) return;
		drawText(cur.page, `${current.role.name} (suite)`, MARGIN, cur.y, fonts.bold, 9, MUTED);
		cur.y -= 18;
	});
	titleBlock(c, fonts, name, SHEETS_LABEL, date);
	const textX = 196;
	const textWidth = RIGHT - textX;
	sheets.forEach((sheet, n) => {
		current = null;
		if (n > 0) c.newPage();
		current = sheet;
		c.page.drawRectangle({ x: MARGIN, y: c.y - 13, width: 12, height: 12, color: pdfColour(sheet.role.color) });
		drawText(c.page, sheet.role.name ?? '', MARGIN + 18, c.y - 13, fonts.bold, 16);
		c.y -= 30;
		const summary = `${sheet.performer || 'Sans comédien'} · ${plural(sheet.cues.length, 'réplique', 'répliques')} · ${plural(sheet.lines, 'ligne', 'lignes')}`;
		drawText(c.page, summary, MARGIN, c.y, fonts.regular, 9.5, MUTED);
		c.y -= 22;
		drawText(c.page, 'Début', MARGIN, c.y, fonts.bold, 8, MUTED);
		drawText(c.page, 'Fin', MARGIN + 74, c.y, fonts.bold, 8, MUTED);
		drawText(c.page, 'Réplique', textX, c.y, fonts.bold, 8, MUTED);
		hLine(c.page, MARGIN, RIGHT, c.y - 4, 0.5);
		c.y -= 4;
		sheet.cues.forEach((cue, i) => {
			const lines = wrapText(cue.text, fonts.regular, 9.5, textWidth);
			const height = Math.max(1, lines.length) * 13 + 4;
			c.room(height);
			if (i % 2 === 1) c.page.drawRectangle({ x: MARGIN, y: c.y - height, width: RIGHT - MARGIN, height, color: STRIPE });
			const first = c.y - 12;
			drawText(c.page, cue.start, MARGIN, first, fonts.regular, 9.5, INK);
			drawText(c.page, cue.end, MARGIN + 74, first, fonts.regular, 9.5, MUTED);
			lines.forEach((line, k) => drawText(c.page, line, textX, first - k * 13, fonts.regular, 9.5));
			c.y -= height;
		});
	});
	stampPages(doc, fonts, name, SHEETS_LABEL);
	return doc.save();
}

export async function exportCachets(project: ProjectDocument): Promise<WriterResult> {
	const folder = await writerOutput.folder(project);
	if (!feeStatement(project).groups.length) return { files: [], directory: null };
	const path = joinPath(folder, `${writerOutput.baseName(project)}-cachets.pdf`);
	await writerOutput.writeBytes(path, await renderCachetsPdf(project, writerOutput.now()));
	return { files: [{ path, loopLabel: null, loopIndex: null, durationSec: 0 }], directory: null };
}

export type SheetSplit = 'single' | 'role' | 'performer';

/** The files of a timecode sheet export: suffix, label and sheets of each. */
function planSheetFiles(sheets: TimecodeSheet[], split: SheetSplit): Array<{ suffix: string; label: string | null; sheets: TimecodeSheet[] }> {
	if (split === 'role') return sheets.map((s) => ({ suffix: fileSlug(s.role.name ?? '') || 'role', label: s.role.name ?? '', sheets: [s] }));
	if (split === 'performer') {
		const groups = new Map<string, TimecodeSheet[]>();
		for (const s of sheets) groups.set(s.performer, [...(groups.get(s.performer) ?? []), s]);
		return [...groups.entries()]
			.sort(([a], [b]) => comparePerformers(a, b))
			.map(([who, list]) => ({ suffix: who ? fileSlug(who) || 'comedien' : 'sans-comedien', label: who || 'Sans comédien', sheets: list }));
	}
	return sheets.length ? [{ suffix: '', label: null, sheets }] : [];
}

export async function exportRepliques(project: ProjectDocument, options: { split?: string } = {}): Promise<WriterResult> {
	const folder = await writerOutput.folder(project);
	const base = writerOutput.baseName(project);
	const split: SheetSplit = options.split === 'role' || options.split === 'performer' ? options.split : 'single';
	const taken = new Set<string>();
	const planned = planSheetFiles(timecodeSheets(project), split).map((f) => ({
		...f,
		path: joinPath(folder, `${base}-${uniqueName(f.suffix ? `repliques-${fitNamePart(f.suffix, `${base}-repliques-.pdf`)}` : 'repliques', taken)}.pdf`)
	}));
	const files = await writeInTurn(planned, async (f) => {
		await writerOutput.writeBytes(f.path, await renderSheetsPdf(project, f.sheets, writerOutput.now()));
		return { path: f.path, loopLabel: f.label, loopIndex: null, durationSec: 0 };
	});
	return { files, directory: files.length > 1 ? folder : null };
}
