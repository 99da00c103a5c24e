// @vitest-environment node
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { PDFArray, PDFDocument, PDFName, PDFRef, StandardFonts, rgb, type PDFDict, type PDFFont, type PDFPage } from 'pdf-lib';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { readPdfDialogueSheet, setPdfLibraryLoader, type PdfLibrary } from './pdfReader';
import { maxSheetRows, parseDialogueSheet, parseSheetTime, rowIssues, type PageRecord } from './pdfSheet';

let nodeLibrary: PdfLibrary;

// pdf.js is loaded once here rather than inside the first test that reads a PDF: its load takes
// about a second alone, several on a loaded 2-core machine.
beforeAll(async () => {
	const lib = await import('pdfjs-dist/legacy/build/pdf.mjs');
	const worker = createRequire(import.meta.url).resolve('pdfjs-dist/legacy/build/pdf.worker.mjs');
	const workerUrl = pathToFileURL(worker).href;
	lib.GlobalWorkerOptions.workerSrc = workerUrl;
	// The worker's module too, which pdf.js would otherwise load at the first document.
	(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ workerUrl);
	nodeLibrary = lib as unknown as PdfLibrary;
	setPdfLibraryLoader(async () => nodeLibrary);
}, 60_000);

// ---------------------------------------------------------------- a tiny sheet writer

type Hex = string;
const colour = (hex: Hex) => rgb(parseInt(hex.slice(1, 3), 16) / 255, parseInt(hex.slice(3, 5), 16) / 255, parseInt(hex.slice(5, 7), 16) / 255);

interface Cell {
	text: string;
	fill?: Hex;
}

class Sheet {
	constructor(
		private page: PDFPage,
		private font: PDFFont,
		private scale = 1
	) {}
	get height() {
		return this.page.getHeight();
	}
	/** Text with its top at `top` (page units from the top), as the reader measures it. */
	text(x: number, top: number, text: string, size = 10, color: Hex = '#000000') {
		const s = this.scale;
		this.page.drawText(text, { x: x * s, y: this.height - (top * s + 0.8 * size * s), size: size * s, font: this.font, color: colour(color) });
	}
	fill(x: number, top: number, w: number, h: number, color: Hex) {
		const s = this.scale;
		this.page.drawRectangle({ x: x * s, y: this.height - (top + h) * s, width: w * s, height: h * s, color: colour(color) });
	}
	hline(x1: number, x2: number, top: number) {
		const s = this.scale;
		this.page.drawLine({ start: { x: x1 * s, y: this.height - top * s }, end: { x: x2 * s, y: this.height - top * s }, thickness: 0.5 });
	}
	vline(x: number, top: number, bottom: number) {
		const s = this.scale;
		this.page.drawLine({ start: { x: x * s, y: this.height - top * s }, end: { x: x * s, y: this.height - bottom * s }, thickness: 0.5 });
	}
	/** A ruled table: column lefts, header cells (or none), rows of cells. */
	table(lefts: number[], header: string[] | null, rows: Cell[][], top = 60, rowHeight = 24) {
		const right = 580;
		let y = top;
		const edges = [y];
		if (header) {
			header.forEach((h, i) => this.text(lefts[i] + 4, y + 6, h));
			y += rowHeight;
			edges.push(y);
		}
		for (const row of rows) {
			row.forEach((cell, i) => {
				if (cell.fill) this.fill(lefts[i], y, (lefts[i + 1] ?? right) - lefts[i], rowHeight, cell.fill);
				if (cell.text) this.text(lefts[i] + 4, y + 7, cell.text);
			});
			y += rowHeight;
			edges.push(y);
		}
		for (const e of edges) this.hline(lefts[0], right, e);
		for (const x of [...lefts, right]) this.vline(x, top, y);
	}
}

async function pdf(pages: Array<{ size?: [number, number]; scale?: number; draw: (s: Sheet) => void }>): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	for (const p of pages) {
		const page = doc.addPage(p.size ?? [595, 842]);
		p.draw(new Sheet(page, font, p.scale));
	}
	return doc.save();
}

const LEFTS = [20, 60, 170, 270, 370];
const HEADER = ['N°', 'Personnage', 'TC IN', 'TC OUT', 'Réplique'];
const row = (n: string, role: string, a: string, b: string, text: string, fill?: Hex): Cell[] => [
	{ text: n },
	{ text: role, fill },
	{ text: a },
	{ text: b },
	{ text }
];

describe('PDF dialogue sheets', () => {
	it('reads a ruled sheet with its header, colours, frame timecodes and a second page without header', async () => {
		const bytes = await pdf([
			{
				draw: (s) =>
					s.table(LEFTS, HEADER, [
						row('1', 'MARC', '00:00:01,000', '00:00:03,500', 'Bonjour à tous.', '#FF0000'),
						row('2', 'Léa', '00:00:04,000', '00:00:05,250', 'Salut.', '#3366CC'),
						row('3', 'Marc', '00:00:06,000', '00:00:07,000', 'Encore moi.', '#00FF00'),
						row('', 'MARC', '00:00:08,000', '00:00:09,000', 'Sans numéro.', '#0000FF'),
						row('5', 'LÉA', '00:00:10:12', '00:00:11:00', 'En images.')
					])
			},
			{
				size: [892.5, 1263],
				scale: 1.5,
				draw: (s) => s.table(LEFTS, null, [row('6', 'Paul', '00:01:00,000', '00:01:02,000', 'Page deux.')], 40)
			}
		]);
		const progress: Array<[number, number]> = [];
		const draft = await readPdfDialogueSheet(bytes, undefined, (d, t) => progress.push([d, t]));

		expect(progress).toEqual([
			[0, 2],
			[1, 2],
			[2, 2]
		]);
		expect(draft.pageCount).toBe(2);
		expect(draft.roles.map((r) => [r.id, r.name, r.color])).toEqual([
			['pdf-role-1', 'MARC', '#FF0000'],
			['pdf-role-2', 'Léa', '#3366CC'],
			['pdf-role-3', 'Paul', '#FBBF24']
		]);
		expect(draft.roles[0].warnings).toEqual(['Plusieurs couleurs détectées pour ce rôle. Vérifiez la couleur choisie.']);
		expect(draft.roles[2].warnings).toEqual(['Couleur proposée : aucune couleur de rôle détectée.']);
		expect(draft.rows.map((r) => [r.page, r.sourceNumber, r.start, r.end, r.roleId, r.text, r.included])).toEqual([
			[1, '1', '00:00:01,000', '00:00:03,500', 'pdf-role-1', 'Bonjour à tous.', true],
			[1, '2', '00:00:04,000', '00:00:05,250', 'pdf-role-2', 'Salut.', true],
			[1, '3', '00:00:06,000', '00:00:07,000', 'pdf-role-1', 'Encore moi.', true],
			[1, '', '00:00:08,000', '00:00:09,000', 'pdf-role-1', 'Sans numéro.', true],
			[1, '5', '00:00:10:12', '00:00:11:00', 'pdf-role-2', 'En images.', false],
			[2, '6', '00:01:00,000', '00:01:02,000', 'pdf-role-3', 'Page deux.', true]
		]);
		expect(draft.rows[3].warnings).toEqual(['Numéro de ligne absent dans le document.']);
		expect(rowIssues(draft.rows[4], draft.roles)).toEqual(['Saisissez des temps au format 00:00:00,000.']);
		expect(draft.warnings).toEqual([]);
	});

	it('infers the columns of a table without header from its first timed row', async () => {
		const bytes = await pdf([
			{ draw: (s) => s.table([20, 50, 150, 250, 330], null, [[{ text: '1' }, { text: '00:00:01,000' }, { text: '00:00:03,500' }, { text: 'MARC' }, { text: 'Bonjour' }]]) }
		]);
		const draft = await readPdfDialogueSheet(bytes);
		expect(draft.warnings).toEqual(['Page 1 : colonnes déduites de leur position. Vérifiez les rôles et les dialogues.']);
		expect(draft.rows.map((r) => [r.sourceNumber, r.start, r.end, r.text])).toEqual([['1', '00:00:01,000', '00:00:03,500', 'Bonjour']]);
		expect(draft.roles.map((r) => r.name)).toEqual(['MARC']);
	});

	it('fails on a scanned document with the page messages, and on files that are no sheet', async () => {
		const scan = await pdf([{ draw: (s) => s.fill(0, 0, 595, 842, '#DDDDDD') }, { draw: (s) => s.fill(10, 10, 100, 100, '#111111') }]);
		await expect(readPdfDialogueSheet(scan)).rejects.toThrow(
			'Page 1 : aucun texte accessible. Un PDF scanné nécessite une reconnaissance de texte avant l’import.\n' +
				'Page 2 : aucun texte accessible. Un PDF scanné nécessite une reconnaissance de texte avant l’import.'
		);
		const prose = await pdf([{ draw: (s) => s.text(40, 40, 'Une lettre sans tableau.') }]);
		await expect(readPdfDialogueSheet(prose)).rejects.toThrow(
			'Page 1 : tableau non reconnu. Utilisez des colonnes Rôle, Dialogue et Timecode (ou Début et Fin).'
		);
	});

	it.each([
		['empty', new Uint8Array(0), 'Ce PDF est vide. Choisissez un autre fichier.'],
		['too large', new Uint8Array(25 * 1024 * 1024 + 1), 'Ce PDF dépasse 25 Mio. Exportez un extrait plus court.'],
		['not a PDF', new TextEncoder().encode('bonjour, je ne suis pas un PDF'), 'Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.']
	])('refuses a file that is %s', async (_name, bytes, message) => {
		await expect(readPdfDialogueSheet(bytes)).rejects.toThrow(message);
	});

	it('says in French why a PDF the library cannot read fails, the library\'s own text going to the log', async () => {
		// A page tree that lists itself among its kids.
		const looping = await PDFDocument.create();
		looping.addPage([200, 200]);
		const pagesRef = looping.catalog.get(PDFName.of('Pages')) as PDFRef;
		(looping.context.lookup(pagesRef) as PDFDict).lookup(PDFName.of('Kids'), PDFArray).insert(0, pagesRef);
		const bytes = await looping.save({ useObjectStreams: false });
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		try {
			await expect(readPdfDialogueSheet(bytes)).rejects.toThrow(/^Ce fichier PDF est endommagé et n’a pas pu être lu\. Exportez-le à nouveau puis réessayez\.$/);
			expect(String(warn.mock.calls.at(-1)?.[1])).toContain('Pages tree contains circular reference.');
			setPdfLibraryLoader(async () => {
				throw new TypeError('Failed to fetch dynamically imported module');
			});
			await expect(readPdfDialogueSheet(bytes)).rejects.toThrow(/^Le lecteur de PDF n’a pas pu démarrer\. Redémarrez l’application puis réessayez\.$/);
		} finally {
			setPdfLibraryLoader(async () => nodeLibrary);
			warn.mockRestore();
			error.mockRestore();
		}
	});

	it('refuses more than 200 pages, and stops at once when aborted', async () => {
		const many = await pdf(Array.from({ length: 201 }, () => ({ draw: () => {} })));
		await expect(readPdfDialogueSheet(many)).rejects.toThrow('Ce PDF dépasse 200 pages. Exportez un extrait plus court.');
		const controller = new AbortController();
		controller.abort();
		await expect(readPdfDialogueSheet(many, controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
	});
});

describe('sheet rules', () => {
	it.each([
		['00:01:02,500', 62.5],
		['01:02,5', 62.5],
		['1:00:00.05', 3600.05],
		['00:61:00,000', null],
		['00:00:61,000', null],
		['00:00:01:12', null],
		['1:2,5', null]
	])('parseSheetTime(%s) = %s', (text, seconds) => {
		const value = parseSheetTime(text);
		if (seconds === null) expect(value).toBeNull();
		else expect(value).toBeCloseTo(seconds, 9);
	});

	const header = (y: number) =>
		['Rôle', 'Début', 'Fin', 'Dialogue'].map((text, i) => ({ text, x: [20, 120, 220, 320][i], y, width: 30, height: 10 }));
	const line = (y: number, role: string, a: string, b: string, text: string, color?: string) =>
		[role, a, b, text].map((t, i) => ({ text: t, x: [20, 120, 220, 320][i], y, width: 40, height: 10, ...(i === 0 && color ? { color } : {}) }));
	const page = (n: number, texts: PageRecord['texts']): PageRecord => ({ number: n, width: 595, height: 842, texts, fills: [], lines: [] });

	it('replaces a proposed colour by the first detected one and drops the proposal warning', () => {
		const draft = parseDialogueSheet([
			page(1, [...header(20), ...line(40, 'Marc', '00:00:01,000', '00:00:02,000', 'A'), ...line(60, 'marc ', '00:00:03,000', '00:00:04,000', 'B', '#12ab34')])
		]);
		expect(draft.roles).toEqual([{ id: 'pdf-role-1', name: 'Marc', color: '#12AB34', warnings: [] }]);
		expect(draft.rows.map((r) => r.roleId)).toEqual(['pdf-role-1', 'pdf-role-1']);
	});

	it('skips a page without timed rows and says so', () => {
		const draft = parseDialogueSheet([
			page(1, [...header(20), ...line(40, 'Marc', '00:00:01,000', '00:00:02,000', 'A')]),
			page(2, [{ text: 'Texte seul', x: 320, y: 40, width: 40, height: 10 }])
		]);
		expect(draft.rows).toHaveLength(1);
		expect(draft.warnings).toEqual(['Page 2 : aucune ligne de dialogue reconnue, page non importée.']);
	});

	// The sheet's limit is 20,000 rows: the 20,001 rows it takes to pass it are parsed whole.
	it('fails on the row after the limit', { timeout: 30_000 }, () => {
		const texts = [...header(0)];
		for (let i = 0; i < maxSheetRows + 1; i++) texts.push(...line(20 + i * 20, 'Marc', '00:00:01,000', '00:00:02,000', 'A'));
		expect(() => parseDialogueSheet([{ ...page(1, texts), height: 20 * (maxSheetRows + 3) }])).toThrow(
			'Cette fiche dépasse 20 000 lignes. Importez un extrait plus court.'
		);
	});
});
