// @vitest-environment node
// Names made from a user's text stay within one file-name component (255 bytes) in every export:
// a 300-character project, loop, role or actor name would otherwise fail the write with "File
// name too long".
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loop, role } from '../document/fixtures/builders';
import { buildDubExportJobs } from '../dubbing/export/jobs';
import { DEFAULT_DUB_EXPORT_OPTIONS } from '../dubbing/export/prefs';
import { dubBaseName } from '../dubbing/export/dialogModel';
import { stemSaveName } from '../playback/audioTabActions';
import { archiveFileName } from '../editor/menubar/operations';
import { bulkArchiveNames } from '../home/selection';
import { planAudioJobs } from './engine/estimates';
import { planVideoJobs } from './engine/plan';
import { exportBaseName } from './names';
import { exportRepliques } from './writers/actorsPdf';
import { testing } from './writers/common';
import { exportSrt } from './writers/subtitles';
import { sampleProject } from './writers/writerFixtures';

const LONG = 'Très long nom de personnage '.repeat(11).trim();
const bytes = (text: string) => new TextEncoder().encode(text).length;
const component = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const fits = (path: string) => expect(bytes(component(path)), component(path)).toBeLessThanOrEqual(255);

let written: string[];
beforeEach(() => {
	written = [];
	testing.replaceOutput({
		folder: async () => '/out',
		writeText: async (p) => void written.push(p),
		writeBytes: async (p) => void written.push(p),
		now: () => new Date(2026, 2, 5)
	});
});
afterEach(() => testing.reset());

function longProject() {
	const doc = sampleProject();
	doc.metadata.name = LONG;
	doc.roles = doc.roles.map((r) => ({ ...r, name: `${LONG} ${r.name}`, performer: r.performer ? LONG : r.performer }));
	doc.loops = [loop('l1', 0, 10, 1, { label: LONG }), loop('l2', 10, 20, 2, { label: `${LONG} bis` })];
	return doc;
}

describe('long names in exported files', () => {
	it('base names fit with room for what the exports add', () => {
		const typed = exportBaseName({ metadata: { name: 'x' }, export: { outputFilename: LONG } });
		const slug = exportBaseName({ metadata: { name: LONG } });
		for (const base of [typed, slug]) {
			expect(bytes(`${base}-bande-rythmo-part-001.png`)).toBeLessThanOrEqual(255);
			expect(base.length).toBeGreaterThan(150);
		}
		expect(typed.startsWith('Très long nom')).toBe(true);
	});

	it('per-role and per-actor timecode sheets each get a file name that fits, told apart', async () => {
		for (const split of ['role', 'performer']) {
			written = [];
			const res = await exportRepliques(longProject(), { split });
			expect(res.files.length).toBeGreaterThan(1);
			written.forEach(fits);
			expect(new Set(written).size).toBe(written.length);
		}
	});

	it('per-loop subtitles, videos and audio files fit and stay apart', async () => {
		const doc = longProject();
		const srt = await exportSrt(doc, { exportMode: 'loops', selectedLoopIds: ['l1', 'l2'] });
		const video = planVideoJobs(doc, { exportMode: 'loops', selectedLoopIds: ['l1', 'l2'] }, '/out', exportBaseName(doc)).map((j) => j.outputPath);
		const audio = planAudioJobs({
			exportMode: 'loops',
			loops: doc.loops,
			selectedLoopIds: ['l1', 'l2'],
			resolvedFolder: '/out',
			baseName: exportBaseName(doc),
			format: 'wav',
			totalDuration: 30,
			inPoint: 0,
			outPoint: 30
		}).map((j) => j.outputPath);
		for (const paths of [srt.files.map((f) => f.path), video, audio]) {
			expect(paths.length).toBe(2);
			paths.forEach(fits);
			expect(paths[0]).not.toBe(paths[1]);
		}
	});

	it('dub export stems and takes of a long role fit', () => {
		const takes = [{ id: 't', roleId: 'a', filePath: '/rec/t.wav', delayMs: 0, trimMs: 0, durationMs: 0, sourceDurationMs: 4000, gain: 1, pan: 0 }];
		const source = { sourcePath: '/f.mp4', durationSec: 60, width: 1920, height: 1080, fps: 25, baseStemPath: null, startTimecodeSec: 0, projectName: LONG, takes: [], allTakes: [], roles: [], sourceBytes: 1 };
		const base = dubBaseName(undefined, LONG);
		for (const options of [{ category: 'stems' }, { category: 'audio', audioContent: 'takes' }] as const) {
			const jobs = buildDubExportJobs({
				source: source as never,
				takes,
				allTakes: takes.map((t) => ({ ...t, phraseNo: 12, takeNo: 3 })),
				options: { ...DEFAULT_DUB_EXPORT_OPTIONS, ...options },
				roles: [{ id: 'a', name: LONG }],
				range: { startSec: 0, endSec: 10 },
				folder: '/out',
				baseName: base
			});
			expect(jobs.length).toBe(1);
			fits(jobs[0].outPath);
		}
	});

	it('a saved stem and project archives fit', () => {
		fits(stemSaveName(LONG, 'center-cut'));
		fits(`${archiveFileName(LONG)}.zododaraz`);
		const names = bulkArchiveNames([{ id: 'abcdef12', name: LONG }, { id: 'bcdefa12', name: `${LONG} 2` }]);
		names.forEach((n) => fits(`${n}.zododaraz`));
		expect(names[0]).not.toBe(names[1]);
	});
});
