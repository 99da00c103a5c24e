import { describe, expect, it } from 'vitest';
import type { Loop } from '../../document/types';
import { planAudioJobs } from './estimates';
import { planVideoJobs } from './plan';
import { exportProject, phrase } from './testProject';

const loop = (i: number, label: string): Loop => ({
	id: `l${i}`,
	label,
	startTime: 10 * i,
	endTime: 10 * i + 3,
	startTC: '',
	endTC: '',
	roleIds: [],
	autoNumber: i + 1
});

/** One loop per label, each over one phrase of a visible role (of the hidden role "h" where asked). */
function loopsProject(labels: string[], hiddenAt: number[] = []) {
	const p = exportProject();
	p.roles.push({ id: 'h', name: 'Caché', color: '#000', font: '', isVisible: false, sortOrder: 2 });
	p.loops = labels.map((label, i) => loop(i, label));
	p.phrases = labels.map((_, i) => phrase(`p${i}`, 0, hiddenAt.includes(i) ? 'h' : 'a', 10 * i + 1, 10 * i + 2));
	return p;
}

const sameNames: [string, string[], string[]][] = [
	['two equal labels', ['Scène', 'Scène'], ['mon-film-Scene', 'mon-film-Scene-2']],
	['three equal labels', ['A', 'A', 'A'], ['mon-film-A', 'mon-film-A-2', 'mon-film-A-3']],
	['labels of one slug', ['Scène 1', 'Scène  1!'], ['mon-film-Scene-1', 'mon-film-Scene-1-2']],
	['a label that looks numbered', ['A-2', 'A', 'A'], ['mon-film-A-2', 'mon-film-A', 'mon-film-A-3']],
	['case is kept, so names differ', ['a', 'A'], ['mon-film-a', 'mon-film-A']],
	['unnamed loops', ['', ''], ['mon-film-boucle-1', 'mon-film-boucle-2']]
];

describe('per-loop file names', () => {
	it.each(sameNames)('video: %s write distinct files', (_case, labels, stems) => {
		const ids = labels.map((_, i) => `l${i}`);
		const jobs = planVideoJobs(loopsProject(labels), { exportMode: 'loops', selectedLoopIds: ids }, '/out', 'mon-film');
		expect(jobs.map((j) => j.outputPath)).toEqual(stems.map((s) => `/out/${s}.mp4`));
		expect(jobs.map((j) => j.label)).toEqual(stems.map((s) => `${s}.mp4`));
		expect(jobs.map((j) => j.loopLabel)).toEqual(labels.map((l, i) => l || `boucle-${i + 1}`));
	});

	it.each(sameNames)('audio: %s write distinct files', (_case, labels, stems) => {
		const p = loopsProject(labels);
		const jobs = planAudioJobs({
			exportMode: 'loops',
			loops: p.loops,
			selectedLoopIds: p.loops.map((l) => l.id),
			resolvedFolder: '/out',
			baseName: 'mon-film',
			format: 'wav',
			totalDuration: 60,
			inPoint: 0,
			outPoint: 60
		});
		expect(jobs.map((j) => j.outputPath)).toEqual(stems.map((s) => `/out/${s}.wav`));
	});

	it('gives the plain name to the first loop that writes a file, not to one skipped for its hidden roles', () => {
		const jobs = planVideoJobs(loopsProject(['A', 'A', 'A'], [0]), { exportMode: 'loops', selectedLoopIds: ['l0', 'l1', 'l2'] }, '/out', 'b');
		expect(jobs.map((j) => [j.label, j.loopIndex])).toEqual([
			['b-A.mp4', 1],
			['b-A-2.mp4', 2]
		]);
	});

	it('numbers names per run: a new plan starts from the plain name again', () => {
		const p = loopsProject(['A', 'A']);
		const plan = () => planVideoJobs(p, { exportMode: 'loops', selectedLoopIds: ['l0', 'l1'] }, '/out', 'b').map((j) => j.label);
		expect(plan()).toEqual(plan());
		expect(plan()[0]).toBe('b-A.mp4');
	});
});
