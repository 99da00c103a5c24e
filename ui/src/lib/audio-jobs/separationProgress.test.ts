// The steps of a cloud separation with their percents, and the remaining time of the current step
// on an injected clock.
import { describe, expect, it } from 'vitest';
import { cloudStep, createSeparationProgress, remainingSeconds, type SeparationJob, type SeparationProgressState } from './separationProgress';

const job = (fields: Partial<SeparationJob>): SeparationJob => ({ id: 'j', mode: 'cloud', projectId: 'p', sourceId: 's', status: 'pending', progress: 0, ...fields });

function state(fields: Partial<SeparationProgressState>): SeparationProgressState {
	return { currentJob: null, uploadProgress: null, downloadProgress: {}, isLaunching: false, launchPhase: 'extracting', extractionPercent: null, cloudTiming: null, ...fields };
}

const dl = (bytesReceived: number, totalBytes: number) => ({ stemKind: 'x', bytesReceived, totalBytes, percent: 0 });

describe('the step of a cloud separation', () => {
	it.each([
		['extracting before the job', state({ extractionPercent: 30 }), 1, 'Extraction audio', 30],
		['uploading, size unknown', state({ launchPhase: 'uploading', uploadProgress: { bytesSent: 0, totalBytes: 0, percent: 0 } }), 2, 'Envoi de l’audio', null],
		['uploading, size known', state({ launchPhase: 'uploading', uploadProgress: { bytesSent: 5, totalBytes: 10, percent: 50 } }), 2, 'Envoi de l’audio', 50],
		['a job uploading', state({ currentJob: job({ status: 'uploading' }) }), 2, 'Envoi de l’audio', null],
		['pending', state({ currentJob: job({ status: 'pending', progress: 5 }) }), 3, 'Séparation des voix', null],
		['separating at 62.5', state({ currentJob: job({ status: 'separating', progress: 62.5 }) }), 3, 'Séparation des voix', 50],
		['separating at 20', state({ currentJob: job({ status: 'separating', progress: 20 }) }), 3, 'Séparation des voix', 0],
		['separating at 95', state({ currentJob: job({ status: 'separating', progress: 95 }) }), 4, 'Préparation des pistes', 50],
		['separating at 100', state({ currentJob: job({ status: 'separating', progress: 100 }) }), 4, 'Préparation des pistes', 100],
		['downloading, one size unknown', state({ currentJob: job({ status: 'downloading' }), downloadProgress: { instrumental: dl(5, 10), voice: dl(0, 0) } }), 5, 'Téléchargement des pistes', null],
		['downloading', state({ currentJob: job({ status: 'downloading' }), downloadProgress: { instrumental: dl(10, 10), voice: dl(0, 30) } }), 5, 'Téléchargement des pistes', 25],
		['integrating', state({ currentJob: job({ status: 'downloading', phase: 'integrating' }) }), 6, 'Ajout au lecteur', null],
		['done', state({ currentJob: job({ status: 'done' }) }), 6, 'Ajout au lecteur', 100],
		['a progress that is not a number', state({ currentJob: job({ status: 'separating', progress: Number.NaN }) }), 3, 'Séparation des voix', null]
	])('%s: step %i "%s" at %s %', (_label, s, n, label, percent) => {
		const step = cloudStep(s);
		expect([step.index + 1, step.label, step.percent]).toEqual([n, label, percent]);
	});
});

describe('the remaining time of the step', () => {
	function clocked() {
		let now = 1_000_000;
		const store = createSeparationProgress(() => now);
		return { store, at: (ms: number) => (now = ms), remaining: () => remainingSeconds(store.get().cloudTiming, now) };
	}

	it('measures the pace between growths and counts down from the last measure', () => {
		const { store, at, remaining } = clocked();
		store.setJob(job({ status: 'separating', progress: 40 }));
		expect(remaining()).toBeNull();
		at(1_010_000);
		store.patchJob({ progress: 62.5 }); // 50 % of the step in 10 s
		expect(remaining()).toBe(10);
		at(1_004_000 + 10_000);
		expect(remaining()).toBe(6);
	});

	it('ignores a growth less than 0.15 s after the last one', () => {
		const { store, at } = clocked();
		store.setJob(job({ status: 'separating', progress: 40 }));
		at(1_000_100);
		store.patchJob({ progress: 62.5 });
		expect(store.get().cloudTiming).toMatchObject({ percent: 0, secondsPerPoint: null, eta: null });
	});

	it('shows a positive server estimate until it elapses, even while the local measure changes', () => {
		const { store, at, remaining } = clocked();
		store.setJob(job({ status: 'separating', progress: 40 }), 120);
		expect(remaining()).toBe(120);
		at(1_010_000);
		store.patchJob({ progress: 62.5 }, 0);
		expect(remaining()).toBe(110);
		expect(store.get().cloudTiming?.eta?.server).toBe(true);
	});

	it('starts afresh on a new step and has no estimate at 100 %', () => {
		const { store, at, remaining } = clocked();
		store.setJob(job({ status: 'separating', progress: 91 }));
		at(1_002_000);
		store.patchJob({ progress: 95 });
		expect(store.get().cloudTiming?.phase).toBe('preparing');
		expect(remaining()).not.toBeNull();
		at(1_004_000);
		store.patchJob({ progress: 100 });
		expect(remaining()).toBeNull();
		store.patchJob({ status: 'downloading' });
		expect(store.get().cloudTiming).toMatchObject({ phase: 'downloading', eta: null, percent: null });
	});

	it('keeps no timing for a local job', () => {
		const { store } = clocked();
		store.setJob(job({ mode: 'local', status: 'separating', progress: 50 }));
		expect(store.get().cloudTiming).toBeNull();
	});
});
