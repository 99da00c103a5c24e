// Adaptation costs on a large multilingual project (5,000 VO phrases and three versions of
// 5,000), each beside a baseline measured in the same run:
// - a one-phrase "replace-cues" commit through the store, beside one JSON.stringify of the
//   document (goal under 2×);
// - the review states of a 5,000-phrase version after a VO edit, beside the same loop over its
//   phrases without comparing any source fingerprint (goal under 3×). The states of a version
//   are recomputed after every change; the first computation, which fingerprints every VO
//   phrase once, is printed too.
import { get } from 'svelte/store';
import { applyBandCommand } from '../src/lib/document/bandCommand';
import { makeLargeDoc } from '../src/lib/document/fixtures/builders';
import type { ProjectDocument } from '../src/lib/document/types';
import { createVersion } from '../src/lib/adaptation/versions';
import { versionStatuses } from '../src/lib/adaptation/status';
import * as store from '../src/lib/state/projectStore';
import { median, time } from './edit.bench';

const PHRASES = 5000;
const VERSIONS = ['es', 'de', 'it'];
const ROUNDS = 30;
const COMMIT_GOAL = 2;
const STATUS_GOAL = 3;

function largeProject(): ProjectDocument {
	let doc = makeLargeDoc(PHRASES);
	for (const language of VERSIONS) {
		let n = 0;
		doc = createVersion(doc, 'fr', language, `Version ${language}`, { newId: () => `${language}-${n++}` });
	}
	// Half of each version written, a tenth validated.
	for (const language of VERSIONS) {
		const version = doc.adaptation!.versions.find((v) => v.language === language)!;
		const upserts = version.phrases
			.filter((_, i) => i % 2 === 0)
			.map((p) => ({ ...p, text: `Texte ${p.id}`, segments: [{ text: `Texte ${p.id}`, startTime: p.startTime, endTime: p.endTime }] }));
		const target = { kind: 'adaptation' as const, versionId: version.id };
		doc = applyBandCommand(doc, target, { kind: 'replace-cues', upserts, deleteIds: [] });
		const ids = upserts.filter((_, i) => i % 5 === 0).map((p) => p.id);
		doc = applyBandCommand(doc, target, { kind: 'validate', ids, value: true });
	}
	return doc;
}

/** The states without fingerprints: the text and validation part of the rule alone. */
function plainStates(doc: ProjectDocument, versionId: string): Map<string, string> {
	const version = doc.adaptation!.versions.find((v) => v.id === versionId)!;
	const out = new Map<string, string>();
	for (const p of version.phrases) {
		const cue = version.cues[p.id];
		if (!cue) continue;
		const written = p.text.trim() !== '';
		out.set(p.id, written && cue.validated ? 'validated' : written ? 'draft' : 'empty');
	}
	return out;
}

function line(name: string, ms: number, baseName: string, baseline: number, goal: number | null): boolean {
	const ratio = ms / baseline;
	const ok = goal === null || ratio < goal;
	const verdict = goal === null ? '(for information)' : `goal < ${goal} ${ok ? 'ok' : 'MISSED'}`;
	console.log(`[adaptation-bench] ${name.padEnd(34)} ${ms.toFixed(2).padStart(8)} ms   ${baseName} ${baseline.toFixed(2)} ms   ratio ${ratio.toFixed(2)} ${verdict}`);
	return ok;
}

export function run(): boolean {
	const doc = largeProject();
	store.loadProject(doc);
	const versionId = doc.adaptation!.versions[1].id;
	const target = { kind: 'adaptation' as const, versionId };
	let n = 0;
	const commit = () => {
		const version = (get(store.currentProject) as ProjectDocument).adaptation!.versions[1];
		const p = version.phrases[2501];
		const text = `Hallo ${++n}`;
		const upsert = { ...p, text, segments: [{ text, startTime: p.startTime, endTime: p.endTime }] };
		store.commitBandCommand(target, { kind: 'replace-cues', upserts: [upsert], deleteIds: [] }, 'Modifier l’adaptation');
	};
	for (let i = 0; i < 5; i++) {
		commit();
		JSON.stringify(get(store.currentProject));
	}
	const commits: number[] = [];
	const stringify: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		stringify.push(time(() => JSON.stringify(get(store.currentProject))));
		commits.push(time(commit));
	}
	store.unloadProject();

	// States after a VO edit: the edited phrase is fingerprinted again, the others are known.
	let current = doc;
	const cold = time(() => versionStatuses(current, versionId));
	const states: number[] = [];
	const plain: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		const vo = current.phrases[1000 + i];
		const text = `${vo.text}!`;
		current = applyBandCommand(current, { kind: 'source' }, { kind: 'replace-cues', upserts: [{ ...vo, text, segments: [{ ...vo.segments[0], text }, ...vo.segments.slice(1)] }], deleteIds: [] });
		plain.push(time(() => plainStates(current, versionId)));
		states.push(time(() => versionStatuses(current, versionId)));
	}
	const plainMs = median(plain);
	console.log(`[adaptation-bench] ${PHRASES} VO phrases and ${VERSIONS.length} versions of ${PHRASES}, median of ${ROUNDS}`);
	const a = line('one-phrase replace-cues commit', median(commits), 'JSON.stringify', median(stringify), COMMIT_GOAL);
	const b = line('review states of a version', median(states), 'loop without fingerprints', plainMs, STATUS_GOAL);
	line('first review states (cold)', cold, 'loop without fingerprints', plainMs, null);
	return a && b;
}
