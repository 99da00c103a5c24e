import { describe, expect, it } from 'vitest';
import { buildDubExportJobs, clipTakesToRange, effectiveCodec, roleSlug } from './jobs';
import { DEFAULT_DUB_EXPORT_OPTIONS } from './prefs';
import type { DubExportOptions, DubExportSource, ExportTake, NumberedTake } from './types';

const take = (id: string, roleId: string, delayMs: number, more: Partial<ExportTake> = {}): ExportTake => ({
	id,
	roleId,
	filePath: `/rec/${id}.wav`,
	delayMs,
	trimMs: 0,
	durationMs: 0,
	sourceDurationMs: 4000,
	gain: 1,
	pan: 0,
	...more
});
const numbered = (t: ExportTake, phraseNo: number, takeNo: number): NumberedTake => ({ ...t, phraseNo, takeNo });

const source = (more: Partial<DubExportSource> = {}): DubExportSource => ({
	sourcePath: '/films/film.mp4',
	durationSec: 60,
	width: 1920,
	height: 1080,
	fps: 25,
	baseStemPath: '/stems/me.wav',
	startTimecodeSec: 3600,
	projectName: 'Le Film',
	takes: [],
	allTakes: [],
	roles: [],
	sourceBytes: 1_000_000,
	...more
});

function build(options: Partial<DubExportOptions>, args: { takes?: ExportTake[]; allTakes?: NumberedTake[]; roles?: { id: string; name: string }[]; range?: { startSec: number; endSec: number } | null; folder?: string } = {}) {
	return buildDubExportJobs({
		source: source(),
		takes: args.takes ?? [],
		allTakes: args.allTakes ?? [],
		options: { ...DEFAULT_DUB_EXPORT_OPTIONS, ...options },
		roles: args.roles ?? [{ id: 'a', name: 'Jean' }],
		range: args.range ?? null,
		folder: args.folder ?? '/out/',
		baseName: 'film-doublage'
	});
}

describe('takes cut to a range', () => {
	const range = { startSec: 10, endSec: 20 };
	it.each([
		['starts 2 s before the range, 5 s explicit', take('t', 'a', 8000, { durationMs: 5000, trimMs: 300 }), { delayMs: 0, trimMs: 2300, durationMs: 3000 }],
		['inside the range', take('t', 'a', 12_000, { durationMs: 1000 }), { delayMs: 2000, trimMs: 0, durationMs: 1000 }],
		['to the end of its file, crossing the start', take('t', 'a', 9000), { delayMs: 0, trimMs: 1000, durationMs: 0 }]
	])('%s', (_name, t, expected) => {
		expect(clipTakesToRange([t], range)).toEqual([{ ...t, ...expected }]);
	});

	it.each([
		['ending exactly at the start', take('t', 'a', 6000)],
		['starting at the end', take('t', 'a', 20_000)],
		['explicit length ending before', take('t', 'a', 8000, { durationMs: 2000, sourceDurationMs: 9000 })]
	])('drops a take %s', (_name, t) => {
		expect(clipTakesToRange([t], range)).toEqual([]);
	});
});

describe('file names and roles', () => {
	it.each([
		['Jean', 'jean'],
		['Jean!', 'jean'],
		['Éléonore  de Saint-Just', 'eleonore-de-saint-just'],
		['?!', 'role']
	])('%s gives %s', (name, slug) => expect(roleSlug(name)).toBe(slug));

	it('two roles with one slug get "-jean" and "-jean-2", in role order', () => {
		const jobs = build(
			{ category: 'stems' },
			{ takes: [take('1', 'a', 0), take('2', 'b', 1000)], roles: [{ id: 'a', name: 'Jean' }, { id: 'b', name: 'Jean!' }] }
		);
		expect(jobs.map((j) => j.outPath)).toEqual(['/out/film-doublage-jean.wav', '/out/film-doublage-jean-2.wav']);
		expect(jobs.map((j) => j.label)).toEqual(['Jean', 'Jean!']);
	});

	it('joins with a backslash only for a Windows folder', () => {
		expect(build({}, { folder: 'C:\\Films\\' })[0].outPath).toBe('C:\\Films\\film-doublage.mp4');
		expect(build({}, { folder: '/home/a b/' })[0].outPath).toBe('/home/a b/film-doublage.mp4');
	});
});

describe('jobs', () => {
	it('"Copie directe" is sent as "h264" with a range, as "copy" for the whole film', () => {
		expect(effectiveCodec('copy', null)).toBe('copy');
		const ranged = build({ codec: 'copy' }, { takes: [take('1', 'a', 12_000)], range: { startSec: 10, endSec: 20 } })[0];
		expect(ranged.command).toBe('export_dub_video');
		expect(ranged.config).toMatchObject({ codec: 'h264', startSec: 10, durationSec: 10, outPath: '/out/film-doublage-plage.mp4' });
		expect(build({ codec: 'copy' })[0].config).toMatchObject({ codec: 'copy', startSec: null, durationSec: 60 });
	});

	it('a video without sound carries no take; unchecked roles stay out', () => {
		const takes = [take('1', 'a', 0), take('2', 'b', 0)];
		expect(build({ videoAudio: 'none' }, { takes })[0].config.takes).toEqual([]);
		const withSound = build({}, { takes })[0].config.takes;
		expect(withSound).toEqual([{ filePath: '/rec/1.wav', delayMs: 0, trimMs: 0, durationMs: 0, gain: 1, pan: 0 }]);
	});

	it('Broadcast Wave voices carry the project start plus the range start as time reference', () => {
		const [job] = build({ category: 'audio', audioFormat: 'bwf', audioContent: 'voices' }, { takes: [take('1', 'a', 12_000)], range: { startSec: 10, endSec: 20 } });
		expect(job).toMatchObject({ label: 'Voix doublées', outPath: '/out/film-doublage-voix-plage.wav' });
		expect(job.config).toMatchObject({
			scope: 'voices',
			baseStemPath: null,
			sourcePath: '/films/film.mp4',
			format: 'wav',
			bwf: { timeReferenceSamples: 3610 * 48_000, description: 'Doublage Velmaris : Le Film' },
			startSec: 10
		});
	});

	it('the mix takes the base and the source; MP3 has no time reference', () => {
		const [job] = build({ category: 'audio', audioFormat: 'mp3', audioContent: 'mix' }, { takes: [take('1', 'a', 0)] });
		expect(job.outPath).toBe('/out/film-doublage-mix.mp3');
		expect(job.config).toMatchObject({ scope: 'mix', baseStemPath: '/stems/me.wav', sourcePath: '/films/film.mp4', format: 'mp3', bwf: null });
	});

	it('every take its own file, by phrase then take, with its own time reference and its length', () => {
		const all = [
			numbered(take('x', 'a', 30_000, { durationMs: 1500 }), 4, 2),
			numbered(take('y', 'a', 5000, { trimMs: 1000 }), 2, 1),
			numbered(take('z', 'gone', 31_000), 4, 1),
			numbered(take('w', 'a', 40_000), 5, 1)
		];
		const jobs = build(
			{ category: 'audio', audioContent: 'takes', audioFormat: 'bwf' },
			{ allTakes: all, roles: [{ id: 'a', name: 'Jean' }, { id: 'gone', name: 'Rôle supprimé' }], range: { startSec: 0, endSec: 35 } }
		);
		expect(jobs.map((j) => [j.label, j.outPath])).toEqual([
			['Jean · réplique 2 · prise 1', '/out/film-doublage-jean-r002-p1.wav'],
			['Rôle supprimé · réplique 4 · prise 1', '/out/film-doublage-role-supprime-r004-p1.wav'],
			['Jean · réplique 4 · prise 2', '/out/film-doublage-jean-r004-p2.wav']
		]);
		expect(jobs[0].config).toMatchObject({ durationSec: 3, bwf: { timeReferenceSamples: 3605 * 48_000 }, takes: [{ delayMs: 0, trimMs: 1000 }] });
		expect(jobs[2].config).toMatchObject({ durationSec: 1.5 });
	});

	it('stems skip roles left without a take in the range and end with the base when asked', () => {
		const jobs = build(
			{ category: 'stems', stemsIncludeBase: true },
			{ takes: [take('1', 'a', 12_000), take('2', 'b', 1000, { durationMs: 500 })], roles: [{ id: 'a', name: 'Jean' }, { id: 'b', name: 'Marie' }], range: { startSec: 10, endSec: 20 } }
		);
		expect(jobs.map((j) => [j.label, j.outPath])).toEqual([
			['Jean', '/out/film-doublage-jean-plage.wav'],
			['Base M&E', '/out/film-doublage-base-plage.wav']
		]);
		expect(jobs[1].config).toMatchObject({ scope: 'mix', takes: [], baseStemPath: '/stems/me.wav', sourcePath: '/films/film.mp4' });
		// A role's voices run the range's whole length over silence: the film bounds that length.
		expect(jobs[0].config).toMatchObject({ scope: 'voices', baseStemPath: null, sourcePath: '/films/film.mp4', durationSec: 10 });
	});
});
