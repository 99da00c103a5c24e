// Applying a shot detection of 2,000 cuts to an open project of 1,000 phrases (the store write
// with its undo step, the editor's views subscribed), beside one JSON.stringify of the same
// document, measured in the same run.
import { get } from 'svelte/store';
import { makeLargeDoc } from '../src/lib/document/fixtures/builders';
import * as store from '../src/lib/state/projectStore';
import { writeDetectionResult } from '../src/lib/panels/shotDetection/writeResult';
import { median, time, VIEWS } from './edit.bench';

const PHRASES = 1000;
const CUTS = 2000;
const ROUNDS = 30;
export const RATIO_GOAL = 2;

export interface ShotDetectionFigures {
	applyMs: number;
	baselineMs: number;
	ratio: number;
}

export function run(): ShotDetectionFigures {
	const doc = makeLargeDoc(PHRASES);
	doc.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: CUTS * 1.5, fps: 25, dimensions: { width: 1920, height: 1080 } };
	const unsubscribe = VIEWS.map((v) => v.subscribe(() => {}));
	store.loadProject(doc);
	const id = doc.metadata.id;
	const cuts = (round: number) => Array.from({ length: CUTS }, (_, i) => i * 1.5 + (round % 7) * 0.04);

	// Every round starts from a document already holding 2,000 automatic bookmarks, as a second run does.
	writeDetectionResult(id, cuts(0), 0.3);
	for (let i = 0; i < 5; i++) {
		writeDetectionResult(id, cuts(i + 1), 0.3);
		JSON.stringify(get(store.currentProject));
	}
	const applies: number[] = [];
	const baseline: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		baseline.push(time(() => JSON.stringify(get(store.currentProject))));
		applies.push(time(() => writeDetectionResult(id, cuts(i), 0.3)));
	}
	for (const u of unsubscribe) u();
	store.unloadProject();

	const f = { applyMs: median(applies), baselineMs: median(baseline), ratio: 0 };
	f.ratio = f.applyMs / f.baselineMs;
	console.log(`[shot-detection-bench] ${CUTS} cuts on ${PHRASES} phrases, median of ${ROUNDS}`);
	console.log(
		`[shot-detection-bench] apply (store write + undo step) ${f.applyMs.toFixed(2)} ms   baseline JSON.stringify ${f.baselineMs.toFixed(2)} ms   ratio ${f.ratio.toFixed(2)}×   goal < ${RATIO_GOAL}× ${f.ratio < RATIO_GOAL ? 'ok' : 'MISSED'}`
	);
	return f;
}
