import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { role } from '../../document/fixtures/builders';
import { testing } from './common';
import { detxRoleIds, exportDetx, renderDetx } from './detx';
import { escapeRtf, exportRtf, renderRtf } from './rtf';
import { assTime, exportAss, exportSrt, renderAss, renderSrt, srtTime } from './subtitles';
import { outsideLoopsProject, sampleProject } from './writerFixtures';

const GOLDEN = join(process.cwd(), 'src/lib/export/writers/golden');

/** Compares with a golden file; UPDATE_GOLDEN=1 writes it. A missing golden file is a failure, not a new one. */
function golden(name: string, text: string) {
	const url = join(GOLDEN, name);
	if (process.env.UPDATE_GOLDEN === '1') writeFileSync(url, text);
	expect(existsSync(url), `golden file ${name} is missing (UPDATE_GOLDEN=1 writes it)`).toBe(true);
	expect(text).toBe(readFileSync(url, 'utf8'));
}

let written: Map<string, string>;
beforeEach(() => {
	written = new Map();
	testing.replaceOutput({
		folder: async () => '/out',
		writeText: async (p, t) => void written.set(p, t),
		now: () => new Date(2026, 2, 5)
	});
});
afterEach(() => testing.reset());

const ALL_TRACKS = { selectedTrackIds: ['0', '1'] };

describe('subtitles', () => {
	it('writes the whole band as SRT and ASS, hidden roles left out', async () => {
		const doc = sampleProject();
		const srt = await exportSrt(doc, { exportMode: 'whole', ...ALL_TRACKS });
		expect(srt).toEqual({ files: [{ path: '/out/le-film.srt', loopLabel: null, loopIndex: null, durationSec: 16 }], directory: null });
		golden('whole.srt', written.get('/out/le-film.srt')!);
		await exportAss(doc, { exportMode: 'whole', ...ALL_TRACKS });
		golden('whole.ass', written.get('/out/le-film.ass')!);
		expect(written.get('/out/le-film.srt')).not.toContain('caché');
	});

	it.each([
		[1.9996, '00:00:02,000', '0:00:02.00'],
		[-3, '00:00:00,000', '0:00:00.00'],
		[3725.456, '01:02:05,456', '1:02:05.46']
	])('times %s as %s and %s', (t, srt, ass) => {
		expect(srtTime(t)).toBe(srt);
		expect(assTime(t)).toBe(ass);
	});

	it('names styles from role slugs, with "inconnu" taken from the start', () => {
		const doc = sampleProject();
		doc.roles = [role({ id: 'a', name: 'Léa' }), role({ id: 'b', name: 'Lea' }), role({ id: 'c', name: 'Inconnu' }), role({ id: 'd', name: '!!' })];
		doc.phrases = doc.phrases.slice(0, 4).map((p, i) => ({ ...p, roleId: ['a', 'b', 'c', 'd'][i] }));
		const styles = renderAss(doc, doc.phrases, false)
			.split('\n')
			.filter((l) => l.startsWith('Style: '))
			.map((l) => l.slice(7).split(',')[0]);
		expect(styles).toEqual(['lea', 'lea-2', 'inconnu-2', 'role-4']);
	});

	it('escapes braces only in ASS', () => {
		const doc = sampleProject();
		const p = [doc.phrases[1]];
		expect(renderSrt(doc, p, false)).toContain('<b>Oui</b> {rire} ');
		expect(renderAss(doc, p, false)).toContain('{\\b1}Oui{\\b0} \\{rire\\} ');
	});

	it('prefixes roles when asked, or by default when a file has several roles', async () => {
		const doc = sampleProject();
		const cases: Array<[boolean | undefined, string[], boolean]> = [
			[undefined, ['0'], false],
			[true, ['0'], true],
			[undefined, ['0', '1'], true],
			[false, ['0', '1'], false]
		];
		for (const [rolePrefix, tracks, prefixed] of cases) {
			await exportSrt(doc, { exportMode: 'whole', selectedTrackIds: tracks, rolePrefix });
			expect(written.get('/out/le-film.srt')!.includes('[LÉA] : '), `${rolePrefix} ${tracks}`).toBe(prefixed);
		}
	});

	it('writes one file per loop with phrases, counting every selected loop', async () => {
		const doc = sampleProject();
		doc.loops.push({ ...doc.loops[1], id: 'l3', autoNumber: 3, startTime: 6.5, endTime: 8.5, roleIds: [] });
		const res = await exportSrt(doc, { exportMode: 'loops', selectedLoopIds: ['l3', 'l1', 'l2'] });
		expect(res.files.map((f) => [f.path, f.loopLabel, f.loopIndex, f.durationSec])).toEqual([
			['/out/le-film-Scene-1.srt', 'Scène 1', 0, 10],
			['/out/le-film-boucle-2.srt', 'boucle-2', 1, 10]
		]);
		expect(res.directory).toBe('/out');
	});

	/** The sample's two loops and a third whose label has the slug of the first. */
	function threeLoops() {
		const doc = sampleProject();
		doc.loops.push({ ...doc.loops[0], id: 'l3', autoNumber: 3, label: 'Scene 1', startTime: 14, endTime: 18, roleIds: [] });
		return doc;
	}
	const LOOPS = { exportMode: 'loops', selectedLoopIds: ['l1', 'l2', 'l3'] };

	it('gives each loop its own file when two labels have the same slug', async () => {
		const res = await exportSrt(threeLoops(), LOOPS);
		expect(res.files.map((f) => [f.path, f.loopLabel])).toEqual([
			['/out/le-film-Scene-1.srt', 'Scène 1'],
			['/out/le-film-boucle-2.srt', 'boucle-2'],
			['/out/le-film-Scene-1-2.srt', 'Scene 1']
		]);
		expect([...written.keys()]).toHaveLength(3);
		expect(written.get('/out/le-film-Scene-1-2.srt')).toContain('Deux\nlignes');
	});

	it.each([
		[1, 'disque plein'],
		[2, 'disque plein\n1 fichier déjà exporté reste dans /out'],
		[3, 'disque plein\n2 fichiers déjà exportés restent dans /out']
	])('a write failing at file %i keeps the files before it and says where they are', async (failing, message) => {
		let n = 0;
		testing.replaceOutput({
			writeText: async (p, t) => {
				if (++n === failing) throw 'disque plein';
				written.set(p, t);
			}
		});
		const outcome = exportAss(threeLoops(), LOOPS);
		await expect(outcome).rejects.toSatisfy((err: unknown) => (err instanceof Error ? err.message : err) === message);
		expect(written.size).toBe(failing - 1);
	});

	it('keeps a typed name with separators inside the folder', async () => {
		const doc = sampleProject();
		doc.export.outputFilename = '../../x';
		const res = await exportSrt(doc, { exportMode: 'whole', ...ALL_TRACKS });
		expect(res.files.map((f) => f.path)).toEqual(['/out/..-..-x.srt']);
	});

	it('writes a range file, or nothing for an empty range', async () => {
		const doc = sampleProject();
		const res = await exportSrt(doc, { exportMode: 'range', ...ALL_TRACKS, inPoint: 11, outPoint: 20 });
		expect(res.files.map((f) => f.path)).toEqual(['/out/le-film-plage.srt']);
		expect(written.get('/out/le-film-plage.srt')).toMatch(/^1\n00:00:12,000 --> 00:00:14,500\n\[LÉA\] : Deux\nlignes\n\n2\n/);
		expect(await exportAss(doc, { exportMode: 'range', ...ALL_TRACKS, inPoint: 20, outPoint: 25 })).toEqual({ files: [], directory: null });
	});
});

describe('DETX', () => {
	it('writes the whole project in the fixed layout', async () => {
		const doc = sampleProject();
		const res = await exportDetx(doc);
		expect(res).toEqual({ files: [{ path: '/out/le-film.detx', loopLabel: null, loopIndex: null, durationSec: 0 }], directory: null });
		golden('project.detx', written.get('/out/le-film.detx')!);
	});

	it('counts 25 frames a second and adds the start offset', () => {
		const doc = sampleProject();
		doc.timeline.startTimecodeOffset = 36000;
		const text = renderDetx(doc);
		expect(text).toContain('<videofile timestamp="10:00:00:00">');
		expect(text).toContain('<lipsync timecode="10:00:02:00" type="in_open"/>');
	});

	it('makes role ids from names', () => {
		expect([...detxRoleIds([{ id: 'a', name: 'Jean-Luc' }, { id: 'b', name: 'Jean Luc' }, { id: 'c', name: '***' }]).values()]).toEqual([
			'jean_luc',
			'jean_luc_2',
			'role_3'
		]);
	});

	it.each([
		[0.5, 2],
		[0.01, 1]
	])('marks a gap of %s s between segments with %i mpb', (gap, marks) => {
		const doc = sampleProject();
		const p = doc.phrases[1];
		doc.phrases = [{ ...p, segments: [p.segments[0], { ...p.segments[1], startTime: p.segments[0].endTime + gap }], endTime: 6 }];
		doc.loops = [];
		doc.bookmarks = [];
		const body = renderDetx(doc).split('\n');
		const mpb = body.filter((l) => l.includes('type="mpb"'));
		expect(mpb.length).toBe(marks);
	});

	it('orders a loop, a shot and a line at the same time', () => {
		const doc = sampleProject();
		doc.phrases = [{ ...doc.phrases[0], startTime: 10, endTime: 11, segments: [] }];
		const tags = renderDetx(doc)
			.split('\n')
			.filter((l) => /^ {4}<(loop|shot|line)/.test(l))
			.map((l) => l.trim().split(' ')[0]);
		expect(tags).toEqual(['<loop', '<loop', '<shot', '<line']);
	});
});

describe('RTF croisillé', () => {
	it('writes the whole band with its loops as rows', async () => {
		const doc = sampleProject();
		await exportRtf(doc, { exportMode: 'whole', ...ALL_TRACKS });
		golden('whole.rtf', written.get('/out/le-film.rtf')!);
	});

	it('has one row "1" at 00:00:00:00 without loops', () => {
		const doc = sampleProject();
		doc.loops = [];
		const text = renderRtf(doc, { exportMode: 'whole', ...ALL_TRACKS })!;
		expect(text).toContain('\\pard\\intbl \\plain\\fs24\\b\\qc 1\\cell\n\\pard\\intbl \\plain\\fs24\\b\\qc 00:00:00:00\\cell');
		expect(text).not.toContain('fs24\\b\\qc 2\\cell');
	});

	it('keeps the phrases before, between and after the loops in rows "Hors boucle", in time order and counted', () => {
		const doc = outsideLoopsProject();
		const text = renderRtf(doc, { exportMode: 'whole', ...ALL_TRACKS })!;
		const titles = [...text.matchAll(/\\fs18\\b (Boucle \d+|Hors boucle)\\tab de (\S+)/g)].map((m) => `${m[1]} ${m[2]}`);
		expect(titles).toEqual(['Hors boucle 00:00:00:12', 'Boucle 1 00:00:01:12', 'Hors boucle 00:00:04:00', 'Boucle 2 00:00:12:00', 'Hors boucle 00:00:20:00']);
		expect(text.split('\\fs14\\b\\qc Hors boucle\\cell').length - 1).toBe(3);
		expect(text).toContain('Lignage total\\tab: \\plain\\fs18 5\\par');
		// Léa: 3 lines over 2 loops; Tom: 2 lines, both outside the loops.
		expect(text).toContain('L\\u233?a\\cell\n\\pard\\intbl \\plain\\fs18\\qc 3\\cell\n\\pard\\intbl \\plain\\fs18\\qc \\cell\n\\pard\\intbl \\plain\\fs18 2\\cell');
		expect(text).toContain('Tom\\cell\n\\pard\\intbl \\plain\\fs18\\qc 2\\cell\n\\pard\\intbl \\plain\\fs18\\qc \\cell\n\\pard\\intbl \\plain\\fs18 0\\cell');
		expect(text).toContain('\\b Tom\\tab: \\plain\\fs18 Plus tard\\par');
	});

	it('puts 31 roles into two landscape sections', () => {
		const doc = sampleProject();
		doc.roles = Array.from({ length: 31 }, (_, i) => role({ id: `r${i}`, name: `R${i}`, sortOrder: i }));
		doc.phrases = doc.roles.map((r, i) => ({ ...doc.phrases[0], id: `q${i}`, roleId: r.id }));
		const text = renderRtf(doc, { exportMode: 'whole', ...ALL_TRACKS })!;
		expect(text.split('\\lndscpsxn').length - 1).toBe(2);
		expect(text).toContain('\\pard\\par\n\\sect\n\\sectd\\sbkodd\\lndscpsxn');
	});

	it('escapes text into ASCII', () => {
		expect(escapeRtf('é{x}\\')).toBe('\\u233?\\{x\\}\\\\');
		expect(escapeRtf('🎬')).toBe('\\u-10180?\\u-8276?');
		expect(escapeRtf('a\tb\nc')).toBe('a\\tab b\\line c');
	});

	it('writes nothing for loops without phrase or role, and keeps a named loop without phrase', async () => {
		const doc = sampleProject();
		doc.loops.push({ ...doc.loops[1], id: 'empty', autoNumber: 9, startTime: 25, endTime: 28, roleIds: [] });
		expect(await exportRtf(doc, { exportMode: 'loops', selectedLoopIds: ['empty'] })).toEqual({ files: [], directory: null });
		doc.loops.push({ ...doc.loops[1], id: 'named', autoNumber: 10, startTime: 25, endTime: 28, roleIds: ['r-tom'] });
		const text = renderRtf(doc, { exportMode: 'loops', selectedLoopIds: ['named'] })!;
		expect(text).toContain('qc 1\\cell');
		expect(text).not.toContain('qc X\\cell');
	});
});
