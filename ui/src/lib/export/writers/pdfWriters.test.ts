// @vitest-environment node
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { role } from '../../document/fixtures/builders';
import { exportCachets, exportRepliques } from './actorsPdf';
import { feeStatement, roleCounts } from './billing';
import { testing } from './common';
import { exportPdf } from './croisillePdf';
import { moneyText, pdfSafeText } from './pdfKit';
import { outsideLoopsProject, sampleProject } from './writerFixtures';

interface PdfJs {
	getDocument(src: { data: Uint8Array; verbosity: number }): { promise: Promise<PdfDoc> };
	GlobalWorkerOptions: { workerSrc: string };
}
interface PdfDoc {
	numPages: number;
	getPage(n: number): Promise<{ getTextContent(): Promise<{ items: Array<{ str?: string }> }> }>;
	getMetadata(): Promise<{ info: Record<string, unknown> }>;
}
let pdfjs: PdfJs;

beforeAll(async () => {
	const lib = await import('pdfjs-dist/legacy/build/pdf.mjs');
	const worker = createRequire(import.meta.url).resolve('pdfjs-dist/legacy/build/pdf.worker.mjs');
	const workerUrl = pathToFileURL(worker).href;
	lib.GlobalWorkerOptions.workerSrc = workerUrl;
	(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ workerUrl);
	pdfjs = lib as unknown as PdfJs;
}, 60_000);

/** The text of each page, items joined by spaces. */
async function readPdf(bytes: Uint8Array): Promise<{ pages: string[]; info: Record<string, unknown> }> {
	const doc = await pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 }).promise;
	const pages: string[] = [];
	for (let i = 1; i <= doc.numPages; i++) {
		const content = await (await doc.getPage(i)).getTextContent();
		pages.push(content.items.map((it) => it.str ?? '').join(' ').replace(/\s+/g, ' '));
	}
	return { pages, info: (await doc.getMetadata()).info };
}

let written: Map<string, Uint8Array>;
beforeEach(() => {
	written = new Map();
	testing.replaceOutput({
		folder: async () => '/out',
		writeBytes: async (p, b) => void written.set(p, b),
		now: () => new Date(2026, 2, 5)
	});
});
afterEach(() => testing.reset());

describe('figures', () => {
	it('counts letters and digits in lines of 50, rounded up per role', () => {
		const doc = sampleProject();
		doc.phrases = [{ ...doc.phrases[0], text: 'Bonjour, ça va ?' }, { ...doc.phrases[0], id: 'x', roleId: 'r-tom', text: 'a'.repeat(101) }];
		const c = roleCounts(doc);
		expect(c.get('r-lea')).toEqual({ chars: 11, lines: 1 });
		expect(c.get('r-tom')).toEqual({ chars: 101, lines: 3 });
	});

	it('groups fees by actor, the group without actor last, and marks missing rates', () => {
		const doc = sampleProject();
		doc.roles.push(role({ id: 'r-zoe', name: 'Zoé', sortOrder: 3, performer: 'émile', lineRate: 2.5 }));
		doc.phrases.push({ ...doc.phrases[0], id: 'z', roleId: 'r-zoe', text: 'a'.repeat(101) });
		const st = feeStatement(doc);
		expect(st.groups.map((g) => [g.performer, g.roles.map((r) => [r.roleName, r.lines, r.fee])])).toEqual([
			['Anne Roux', [['Léa', 1, undefined]]],
			['émile', [['Zoé', 3, 7.5]]],
			['', [['Tom', 1, undefined], ['Off', 1, undefined]]]
		]);
		expect([st.total, st.hasMissingRate, moneyText(st.total)]).toEqual([7.5, true, '7,50 €']);
	});

	it('keeps what the standard fonts encode', () => {
		expect(pdfSafeText('“Œuvre” – 5 € 🎬\tfin\r\nici')).toBe('“Œuvre” – 5 € ? fin ici');
	});
});

describe('PDF documents read back', () => {
	it('writes the fee statement with the missing-rate marks and footnote', async () => {
		const doc = sampleProject();
		doc.roles[0].lineRate = 2.5;
		doc.phrases[0] = { ...doc.phrases[0], text: 'a'.repeat(120) };
		const res = await exportCachets(doc);
		expect(res.files.map((f) => f.path)).toEqual(['/out/le-film-cachets.pdf']);
		const { pages, info } = await readPdf(written.get('/out/le-film-cachets.pdf')!);
		const text = pages.join('\n');
		expect(info.Title).toBe('Le Film');
		expect(info.Producer).toBe('Velmaris');
		for (const s of [
			'Résumé des cachets · 05/03/2026',
			'Tarif projet : non défini (1 ligne = 50 caractères facturables)',
			'Anne Roux',
			'Sans comédien',
			'7,50 €',
			'non défini *',
			'Total',
			'* Tarif non défini pour au moins un rôle',
			'Page 1/1'
		])
			expect(text).toContain(s);
		expect(text).toMatch(/7,50 € \*/);
	});

	it('writes nothing when no role has phrases', async () => {
		const doc = sampleProject();
		doc.phrases = [];
		expect(await exportCachets(doc)).toEqual({ files: [], directory: null });
	});

	it('splits the timecode sheets by actor, with colliding slugs made unique', async () => {
		const doc = sampleProject();
		doc.roles[1].performer = ' ANNE ROUX ';
		doc.roles.push(role({ id: 'r-new', name: 'Nouveau', sortOrder: 5 }));
		doc.phrases.push({ ...doc.phrases[0], id: 'n', roleId: 'r-new', text: 'Action 🎬' });
		const res = await exportRepliques(doc, { split: 'performer' });
		expect(res.files.map((f) => [f.path, f.loopLabel])).toEqual([
			['/out/le-film-repliques-anne-roux.pdf', 'Anne Roux'],
			['/out/le-film-repliques-anne-roux-2.pdf', 'ANNE ROUX'],
			['/out/le-film-repliques-sans-comedien.pdf', 'Sans comédien']
		]);
		expect(res.directory).toBe('/out');
		const last = (await readPdf(written.get('/out/le-film-repliques-sans-comedien.pdf')!)).pages.join('\n');
		expect(last).toContain('Action ?');
		expect(last).toContain('Sans comédien · 1 réplique · 1 ligne');
		expect(last).toContain('Feuille de timecodes');
		const first = (await readPdf(written.get('/out/le-film-repliques-anne-roux.pdf')!)).pages.join('\n');
		expect(first).toContain('00:00:02:00');
		expect(first).toContain('Bonjour, ça va ?');
	});

	it('keeps the sheets written before a failing one and says where they are', async () => {
		let n = 0;
		testing.replaceOutput({
			writeBytes: async (p, b) => {
				if (++n === 3) throw new Error('Permission refusée');
				written.set(p, b);
			}
		});
		await expect(exportRepliques(sampleProject(), { split: 'role' })).rejects.toThrow(/^Permission refusée\n2 fichiers déjà exportés restent dans \/out$/);
		expect([...written.keys()]).toEqual(['/out/le-film-repliques-lea.pdf', '/out/le-film-repliques-tom.pdf']);
	});

	it('names one file per role, or one file for all', async () => {
		const doc = sampleProject();
		expect((await exportRepliques(doc, { split: 'role' })).files.map((f) => f.path)).toEqual([
			'/out/le-film-repliques-lea.pdf',
			'/out/le-film-repliques-tom.pdf',
			'/out/le-film-repliques-off.pdf'
		]);
		const single = await exportRepliques(doc, {});
		expect(single).toEqual({ files: [{ path: '/out/le-film-repliques.pdf', loopLabel: null, loopIndex: null, durationSec: 0 }], directory: null });
		const { pages } = await readPdf(written.get('/out/le-film-repliques.pdf')!);
		expect(pages.length).toBe(3);
	});

	it('continues a long sheet on a new page with "(suite)"', async () => {
		const doc = sampleProject();
		doc.phrases = Array.from({ length: 80 }, (_, i) => ({ ...doc.phrases[0], id: `q${i}`, startTime: i, endTime: i + 0.5 }));
		await exportRepliques(doc, {});
		const { pages } = await readPdf(written.get('/out/le-film-repliques.pdf')!);
		expect(pages.length).toBeGreaterThan(1);
		expect(pages[1]).toContain('Léa (suite)');
	});

	it('writes the croisillé PDF: cover, grid, roles list and script', async () => {
		const doc = sampleProject();
		doc.metadata.author = 'Chloé';
		const res = await exportPdf(doc, { exportMode: 'whole', selectedTrackIds: ['0', '1'] });
		expect(res.files.map((f) => f.path)).toEqual(['/out/le-film.pdf']);
		const { pages, info } = await readPdf(written.get('/out/le-film.pdf')!);
		expect(info.Title).toBe('Le Film');
		expect(pages[0]).toContain('Le Film');
		expect(pages[0]).toContain('Croisillé');
		expect(pages[0]).toContain('Auteur(s) : Chloé');
		expect(pages[0]).toContain('05/03/2026');
		expect(pages[1]).toContain('Grille croisillé');
		expect(pages[1]).toContain('00:00:10:00');
		expect(pages[2]).toContain('Liste des rôles');
		expect(pages[2]).toContain('Nombre de rôles : 2');
		expect(pages[2]).toContain('Lignage total : 3');
		expect(pages[3]).toContain('Script');
		expect(pages[3]).toContain('de 00:00:00:00 à 00:00:10:00 Durée : 00:00:10:00');
		expect(pages[3]).toContain('LÉA');
		expect(pages.at(-1)).toContain(`Page ${pages.length}/${pages.length}`);
	});

	it('lists the phrases outside the loops in rows "Hors boucle" of the grid and the script, counted in the totals', async () => {
		await exportPdf(outsideLoopsProject(), { exportMode: 'whole', selectedTrackIds: ['0', '1'] });
		const { pages } = await readPdf(written.get('/out/le-film.pdf')!);
		const grid = pages[1];
		expect(grid.split('Hors boucle').length - 1).toBe(3);
		expect(grid.indexOf('00:00:00:12')).toBeLessThan(grid.indexOf('00:00:01:12'));
		expect(pages[2]).toContain('Lignage total : 5');
		const script = pages.slice(3).join(' ');
		const titles = [...script.matchAll(/(Boucle \d+|Hors boucle) de (\S+)/g)].map((m) => `${m[1]} ${m[2]}`);
		expect(titles).toEqual(['Hors boucle 00:00:00:12', 'Boucle 1 00:00:01:12', 'Hors boucle 00:00:04:00', 'Boucle 2 00:00:12:00', 'Hors boucle 00:00:20:00']);
		expect(script).toContain('Plus tard');
	});
});
