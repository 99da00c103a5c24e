// Opening (parse + checks + migration, frame waits excluded) and saving a
// 5,000-phrase project, each beside the plain JSON call on the same text.
import { makeLargeDoc, withAdaptation } from '../src/lib/document/fixtures/builders';
import { assertNotNewerFormat, isValidProjectStructure, migrateProjectChunked } from '../src/lib/document/migrate';
import { serialiseDocument, serialiseProject } from '../src/lib/document/serialise';
import type { ProjectDocument } from '../src/lib/document/types';

const PHRASES = 5000;
const ROUNDS = 40;
const noFrame = () => Promise.resolve();

function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function time(fn: () => unknown | Promise<unknown>): Promise<number> {
	const t0 = performance.now();
	await fn();
	return performance.now() - t0;
}

async function open(text: string): Promise<ProjectDocument> {
	const value = JSON.parse(text);
	assertNotNewerFormat(value);
	if (!isValidProjectStructure(value)) throw new Error('structure');
	return migrateProjectChunked(value, { yieldFrame: noFrame });
}

export async function run(): Promise<{ openRatio: number; saveRatio: number }> {
	const text = serialiseProject(makeLargeDoc(PHRASES));
	const parsed = await open(text);

	// Warm both paths before measuring.
	for (let i = 0; i < 10; i++) {
		JSON.parse(text);
		await open(text);
		JSON.stringify(parsed, null, 2);
		serialiseProject(parsed);
	}

	const plainParse: number[] = [];
	const opens: number[] = [];
	const plainStringify: number[] = [];
	const saves: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		plainParse.push(await time(() => JSON.parse(text)));
		opens.push(await time(() => open(text)));
		plainStringify.push(await time(() => JSON.stringify(parsed, null, 2)));
		saves.push(await time(() => serialiseProject(parsed)));
	}
	if (serialiseProject(parsed) !== serialiseDocument(JSON.parse(text))) throw new Error('round trip differs');

	const p = median(plainParse);
	const o = median(opens);
	const s = median(plainStringify);
	const w = median(saves);
	const kib = (text.length / 1024).toFixed(0);
	console.log(`[document-bench] ${PHRASES} phrases, ${kib} KiB, median of ${ROUNDS}`);
	console.log(`[document-bench] open      ${o.toFixed(2)} ms   baseline JSON.parse      ${p.toFixed(2)} ms   ratio ${(o / p).toFixed(2)}x (goal < 3x)`);
	console.log(`[document-bench] serialise ${w.toFixed(2)} ms   baseline JSON.stringify  ${s.toFixed(2)} ms   ratio ${(w / s).toFixed(2)}x`);

	// The same text with one adaptation version: the migration works on a deep
	// copy and checks the whole document.
	const multi = serialiseProject(withAdaptation(makeLargeDoc(PHRASES)));
	for (let i = 0; i < 5; i++) await open(multi);
	const multiParse: number[] = [];
	const multiOpen: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		multiParse.push(await time(() => JSON.parse(multi)));
		multiOpen.push(await time(() => open(multi)));
	}
	const mp = median(multiParse);
	const mo = median(multiOpen);
	console.log(`[document-bench] open with an adaptation (2 × ${PHRASES} phrases) ${mo.toFixed(2)} ms   baseline JSON.parse ${mp.toFixed(2)} ms   ratio ${(mo / mp).toFixed(2)}x`);
	return { openRatio: o / p, saveRatio: w / s };
}
