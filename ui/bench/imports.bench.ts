// Import costs, each beside the plain work it cannot avoid, measured in the same run:
// - a 200-page PDF sheet read into a draft, beside pdf.js's text extraction of the same pages;
// - a 10,000-line DETX converted into a project, beside parsing its XML alone;
// - 5,000 and 10,000 SubRip cues imported into the open project in one history group
//   (with the editor's store views subscribed), beside parsing the SubRip text alone.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { Window } from 'happy-dom';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import type { Readable } from 'svelte/store';
import { makeDoc, trackAt } from '../src/lib/document/fixtures/builders';
import { convertDetxToProject, parseDetxText } from '../src/lib/imports/detx';
import { readPdfDialogueSheet, setPdfLibraryLoader, type PdfLibrary } from '../src/lib/imports/pdfReader';
import { importSubtitleCues } from '../src/lib/imports/subtitleImport';
import { parseSrt } from '../src/lib/imports/subtitles';
import * as store from '../src/lib/state/projectStore';

const PDF_GOAL = 3;
const DETX_GOAL = 3;
const SRT_GOAL = 10;
const SRT_SCALING_GOAL = 2.5;

async function time(fn: () => unknown): Promise<number> {
	const t0 = performance.now();
	await fn();
	return performance.now() - t0;
}

async function best(rounds: number, fn: () => unknown): Promise<number> {
	let min = Infinity;
	for (let i = 0; i < rounds; i++) min = Math.min(min, await time(fn));
	return min;
}

function line(name: string, ms: number, baseline: number, baseName: string, goal: number): boolean {
	const ratio = ms / baseline;
	const ok = ratio < goal;
	console.log(
		`[imports-bench] ${name}: ${ms.toFixed(1)} ms, ${baseName} ${baseline.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (goal < ${goal}) ${ok ? 'ok' : 'OVER'}`
	);
	return ok;
}

async function loadPdfjs(): Promise<PdfLibrary & { GlobalWorkerOptions: { workerSrc: string } }> {
	const lib = await import('pdfjs-dist/legacy/build/pdf.mjs');
	lib.GlobalWorkerOptions.workerSrc = pathToFileURL(createRequire(import.meta.url).resolve('pdfjs-dist/legacy/build/pdf.worker.mjs')).href;
	return lib as never;
}

async function sheet(pages: number): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	const font = await doc.embedFont(StandardFonts.Helvetica);
	const lefts = [20, 60, 170, 270, 370];
	let n = 0;
	for (let p = 0; p < pages; p++) {
		const page = doc.addPage([595, 842]);
		const y = (top: number) => 842 - top;
		const cells = (top: number, values: string[]) =>
			values.forEach((v, i) => page.drawText(v, { x: lefts[i] + 4, y: y(top + 15), size: 10, font }));
		cells(40, ['N°', 'Personnage', 'TC IN', 'TC OUT', 'Réplique']);
		for (let r = 0; r < 30; r++) {
			const top = 64 + r * 24;
			n++;
			const s = n * 2;
			const tc = (t: number) => `00:${String(Math.floor(t / 60) % 60).padStart(2, '0')}:${String(t % 60).padStart(2, '0')},000`;
			page.drawRectangle({ x: lefts[1], y: y(top + 24), width: 110, height: 24, color: r % 2 ? rgb(1, 0, 0) : rgb(0, 0.4, 1) });
			cells(top, [String(n), r % 2 ? 'MARC' : 'LÉA', tc(s), tc(s + 1), `Réplique numéro ${n} de la fiche.`]);
			page.drawLine({ start: { x: 20, y: y(top) }, end: { x: 580, y: y(top) }, thickness: 0.5 });
		}
		for (const x of [...lefts, 580]) page.drawLine({ start: { x, y: y(40) }, end: { x, y: y(64 + 30 * 24) }, thickness: 0.5 });
	}
	return doc.save();
}

async function pdfBench(): Promise<boolean> {
	const lib = await loadPdfjs();
	setPdfLibraryLoader(async () => lib);
	const bytes = await sheet(200);
	const textOnly = async () => {
		const task = lib.getDocument({ data: bytes.slice(), useSystemFonts: true, disableFontFace: true, isEvalSupported: false });
		const doc = await task.promise;
		for (let n = 1; n <= doc.numPages; n++) {
			const page = await doc.getPage(n);
			await (page as unknown as { getTextContent(): Promise<unknown> }).getTextContent();
			page.cleanup();
		}
		await task.destroy();
	};
	await textOnly();
	const base = await best(3, textOnly);
	const full = await best(3, () => readPdfDialogueSheet(bytes));
	return line('200-page PDF sheet', full, base, 'pdf.js text alone', PDF_GOAL);
}

function detxText(lines: number): string {
	const tc = (f: number) => {
		const s = Math.floor(f / 25);
		return `10:${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}:${String(f % 25).padStart(2, '0')}`;
	};
	const body: string[] = [];
	for (let i = 0; i < lines; i++) {
		const f = i * 75;
		body.push(
			`<line role="r${i % 4}" track="${i % 3}"><lipsync timecode="${tc(f)}" type="in_open"/><text>Bonjour </text>` +
				`<lipsync timecode="${tc(f + 20)}"/><text>à tous</text><lipsync timecode="${tc(f + 60)}" type="out_open"/></line>`
		);
		if (i % 20 === 0) body.push(`<loop timecode="${tc(f)}"/>`);
	}
	const roles = [0, 1, 2, 3].map((i) => `<role id="r${i}" name="Rôle ${i}" color="#112233"/>`).join('');
	return `<?xml version="1.0" encoding="UTF-8"?><detx><header><videofile timestamp="10:00:00:00">/v.mov</videofile></header><roles>${roles}</roles><body>${body.join('')}</body></detx>`;
}

async function detxBench(): Promise<boolean> {
	const window = new Window();
	(globalThis as { DOMParser?: unknown }).DOMParser = window.DOMParser;
	const xml = detxText(10_000);
	const parseOnly = () => new window.DOMParser().parseFromString(xml, 'application/xml');
	parseOnly();
	const base = await best(3, parseOnly);
	const full = await best(3, () => convertDetxToProject(parseDetxText(xml), 'Bench', { splitGapSeconds: 1 }));
	await window.happyDOM.close();
	return line('10,000-line DETX', full, base, 'XML parse alone', DETX_GOAL);
}

const VIEWS: Array<Readable<unknown>> = [store.phrases, store.roles, store.tracks, store.timelineSettings, store.sortedRoles];

function srtText(cues: number): string {
	const t = (ms: number) => {
		const s = Math.floor(ms / 1000);
		return `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')},${String(ms % 1000).padStart(3, '0')}`;
	};
	const out: string[] = [];
	for (let i = 0; i < cues; i++) out.push(`${i + 1}\n${t(i * 2000)} --> ${t(i * 2000 + 1500)}\n<i>Réplique</i> ${i}\nsur deux lignes\n`);
	return out.join('\n');
}

async function srtImport(cues: number): Promise<{ full: number; base: number }> {
	const text = srtText(cues);
	const base = await best(3, () => parseSrt(text));
	const unsubscribe = VIEWS.map((v) => v.subscribe(() => {}));
	let full = Infinity;
	for (let i = 0; i < 3; i++) {
		store.loadProject(makeDoc({ tracks: [trackAt(0)], totalDuration: cues * 2 + 10 }));
		full = Math.min(full, await time(() => importSubtitleCues(parseSrt(text), { roleId: '__new__', trackId: 0 })));
	}
	for (const u of unsubscribe) u();
	store.unloadProject();
	return { full, base };
}

async function srtBench(): Promise<boolean> {
	const five = await srtImport(5000);
	const ten = await srtImport(10_000);
	const a = line('5,000 SubRip cues imported', five.full, five.base, 'SubRip parse alone', SRT_GOAL);
	const b = line('10,000 SubRip cues imported', ten.full, five.full, '5,000 cues imported', SRT_SCALING_GOAL);
	return a && b;
}

export async function run(): Promise<boolean> {
	const results = [await detxBench(), await srtBench(), await pdfBench()];
	return results.every(Boolean);
}
