// Edit cost on a large multilingual project (2 × 5,000 phrases): one band
// edit, one undo, one redo, and 60 playhead writes with the store's views
// subscribed as the editor subscribes them. Each figure is printed beside
// JSON.stringify of the same document, measured in the same run.
import { get, type Readable } from 'svelte/store';
import { makeLargeDoc, withAdaptation } from '../src/lib/document/fixtures/builders';
import { normalizeRuns } from '../src/lib/document/runs';
import type { ProjectDocument, Run } from '../src/lib/document/types';
import * as store from '../src/lib/state/projectStore';

const PHRASES = 5000;
const ROUNDS = 30;
const PLAYHEAD_WRITES = 60;
export const EDIT_GOAL_MS = 8;

export function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function time(fn: () => unknown): number {
	const t0 = performance.now();
	fn();
	return performance.now() - t0;
}

/** Every view of the store a running editor listens to. */
export const VIEWS: Array<Readable<unknown>> = [
	store.projectMetadata,
	store.videoSettings,
	store.timelineSettings,
	store.uiSettings,
	store.phrases,
	store.roles,
	store.bookmarks,
	store.loops,
	store.tracks,
	store.sortedRoles,
	store.selectableRoles,
	store.rolePhraseCounts,
	store.roleLineStats,
	store.projectStats,
	store.loopDetectedRoleIds,
	store.selectedPhrase,
	store.selectedSegmentBoundary,
	store.activeRole,
	store.activeTrack,
	store.timelineBgColor,
	store.forceBoldAll,
	store.startTimecodeOffset,
	store.audioActiveMix,
	store.audioMaster,
	store.activeSidePanelTab
];

export interface EditFigures {
	editMs: number;
	undoMs: number;
	redoMs: number;
	playheadMs: number;
	baselineMs: number;
}

export function run(): EditFigures {
	const doc = withAdaptation(makeLargeDoc(PHRASES));
	const unsubscribe = VIEWS.map((v) => v.subscribe(() => {}));
	store.loadProject(doc);
	const target = { kind: 'adaptation' as const, versionId: 'v-en' };

	let n = 0;
	const bandEdit = () => {
		const current = get(store.currentProject) as ProjectDocument;
		const version = current.adaptation!.versions[0];
		const p = version.phrases[2500];
		n++;
		const text = `Hello ${n}`;
		const upsert = { ...p, text, segments: [{ text, startTime: p.startTime, endTime: p.endTime }] };
		store.commitBandCommand(target, { kind: 'replace-cues', upserts: [upsert], deleteIds: [] }, 'Texte de la réplique');
	};

	for (let i = 0; i < 10; i++) {
		bandEdit();
		store.undo();
		store.redo();
		JSON.stringify(get(store.currentProject));
	}
	const edits: number[] = [];
	const undos: number[] = [];
	const redos: number[] = [];
	const baseline: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		baseline.push(time(() => JSON.stringify(get(store.currentProject))));
		edits.push(time(bandEdit));
		undos.push(time(() => store.undo()));
		redos.push(time(() => store.redo()));
	}
	const playheads: number[] = [];
	let at = 0;
	for (let r = 0; r < 10; r++) {
		playheads.push(
			time(() => {
				for (let i = 0; i < PLAYHEAD_WRITES; i++) store.setPlayheadPosition((at += 0.04));
			})
		);
	}
	for (const u of unsubscribe) u();
	store.unloadProject();

	const f: EditFigures = {
		editMs: median(edits),
		undoMs: median(undos),
		redoMs: median(redos),
		playheadMs: median(playheads),
		baselineMs: median(baseline)
	};
	const b = f.baselineMs.toFixed(2);
	const line = (name: string, ms: number, goal: number) =>
		console.log(
			`[edit-bench] ${name.padEnd(24)} ${ms.toFixed(2).padStart(7)} ms   baseline JSON.stringify ${b} ms   goal < ${goal} ms ${ms < goal ? 'ok' : 'MISSED'}`
		);
	console.log(`[edit-bench] 2 × ${PHRASES} phrases (one adaptation version), median of ${ROUNDS}`);
	line('band edit', f.editMs, EDIT_GOAL_MS);
	line('undo', f.undoMs, EDIT_GOAL_MS);
	line('redo', f.redoMs, EDIT_GOAL_MS);
	line(`${PLAYHEAD_WRITES} playhead writes`, f.playheadMs, EDIT_GOAL_MS);
	runsFigure();
	return f;
}

/** Run normal form of a 20,000-run segment, beside a plain sort of the same runs. */
function runsFigure(): void {
	const count = 20_000;
	const runs: Run[] = [];
	for (let i = 0; i < count; i++) {
		// Overlapping runs in shuffled order, alternating styles.
		const start = (i * 7919) % (count * 2);
		runs.push({ start, end: start + 3, ...(i % 2 ? { bold: true as const } : { italic: true as const }) });
	}
	const length = count * 2 + 3;
	const sortOnly: number[] = [];
	const normal: number[] = [];
	for (let r = 0; r < 7; r++) {
		sortOnly.push(time(() => runs.slice().sort((a, b) => a.start - b.start)));
		normal.push(time(() => normalizeRuns(runs, length)));
	}
	const n = median(normal);
	const b = median(sortOnly);
	console.log(
		`[edit-bench] normal form of ${count} runs ${n.toFixed(2)} ms   baseline sort of the runs ${b.toFixed(2)} ms   ratio ${(n / b).toFixed(1)}x`
	);
}
