// The review of a transcript (speakers, merges, reassignments, cutting) and its import into the
// project as one undo step.
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { makeDoc, role, trackAt } from '../document/fixtures/builders';
import { undo } from '../state/projectStore';
import { doc, labels, open, pastCount } from '../state/testing';
import { importTranscript } from './transcriptImport';
import {
	editLineText,
	finalSpeaker,
	importRoleCount,
	importSegmentCount,
	importableRows,
	initReview,
	tracksForImport,
	transcriptSpan,
	mergeSpeaker,
	reassignLineToRole,
	setCutMode,
	setDensity,
	setSpeakerEnabled,
	setSpeakerRole,
	unmergeSpeaker,
	visibleRows,
	type ReviewModel
} from './transcriptReview';
import { PENDING_KEY, setTranscriptionJob, setTranscriptionProject, transcription } from './transcriptionStore';

const word = (text: string, startMs: number, endMs: number, speakerId: string) => ({ text, startMs, endMs, confidence: 0.9, speakerId });

// Three speakers, one line each, then a fourth line of speaker 1.
const RESULT = {
	version: 3,
	language: 'fr',
	languageConfidence: 0.97,
	speakers: [{ id: '1' }, { id: '2' }, { id: '3' }],
	words: [
		word('Bonjour', 0, 400, '1'),
		word('à', 450, 500, '1'),
		word('tous.', 550, 900, '1'),
		word('Salut.', 1500, 1900, '2'),
		word('Hé', 2500, 2800, '3'),
		word('toi', 2850, 3200, '3'),
		word('Encore', 4000, 4500, '1'),
		word('moi', 4550, 5000, '1')
	]
};

const review = (): ReviewModel => initReview(RESULT, 10, [0, 1]);

describe('the review model', () => {
	it('starts with one creating speaker per voice, palette colours and tracks cycling', () => {
		const m = review();
		expect(m.speakers.map((s) => [s.speakerId, s.name, s.color, s.trackId, s.kind])).toEqual([
			['1', 'Speaker 1', '#8b5cf6', 0, 'create'],
			['2', 'Speaker 2', '#06b6d4', 1, 'create'],
			['3', 'Speaker 3', '#f59e0b', 0, 'create']
		]);
		expect(m.allRows.map((r) => r.text)).toEqual(['Bonjour à tous.', 'Salut.', 'Hé toi', 'Encore moi']);
		expect(m.cutMode).toBe('phrase');
		expect(m.density).toBe(0.5);
	});

	it('places the speakers on the tracks free over the transcript first, so imported lines do not land over existing ones', () => {
		// RESULT spans 0.0-5.0 s of the transcript, 10-15 s of the project.
		expect(transcriptSpan(RESULT, 10)).toEqual({ from: 10, to: 15 });
		const phrases = [
			{ trackId: 0, startTime: 12, endTime: 13 }, // over the transcript: track 0 is taken
			{ trackId: 2, startTime: 30, endTime: 31 } // elsewhere in the film: track 2 is free
		];
		const order = tracksForImport([0, 1, 2], phrases, 10, 15);
		expect(order).toEqual([1, 2, 0]);
		const m = initReview(RESULT, 10, order);
		expect(m.speakers.map((s) => s.trackId)).toEqual([1, 2, 0]);
		expect(tracksForImport([0], phrases, 10, 15)).toEqual([0]);
		expect(transcriptSpan({ version: 3, words: [] }, 4)).toEqual({ from: 4, to: 4 });
	});

	it('follows merges to the final speaker and stops a cycle at its first repeat', () => {
		let m = mergeSpeaker(review(), '3', '2');
		m = mergeSpeaker(m, '2', '1');
		expect(finalSpeaker(m, '3')?.speakerId).toBe('1');
		const cycle = mergeSpeaker(m, '1', '3');
		expect(['1', '2', '3']).toContain(finalSpeaker(cycle, '3')?.speakerId);
		// A cycle leaves every speaker merged: nothing of theirs is importable, and nothing loops.
		expect(importableRows(cycle)).toHaveLength(0);
		expect(importableRows(unmergeSpeaker(cycle, '1'))).toHaveLength(4);
	});

	it('counts only lines whose final speaker is on', () => {
		const m = setSpeakerEnabled(review(), '1', false);
		expect(importableRows(m).map((r) => r.text)).toEqual(['Salut.', 'Hé toi']);
		expect(importRoleCount(m)).toBe(2);
		// A mapped speaker without a role imports nothing.
		expect(importableRows({ ...m, speakers: m.speakers.map((s) => (s.speakerId === '2' ? { ...s, kind: 'map' as const } : s)) })).toHaveLength(1);
	});

	it('reassigns a line to an existing role through one mapping speaker', () => {
		let m = reassignLineToRole(review(), 'p1', 'r-old', 0);
		m = reassignLineToRole(m, 'p2', 'r-old', 0);
		const mapping = m.speakers.filter((s) => s.existingRoleId === 'r-old');
		expect(mapping.map((s) => [s.speakerId, s.kind, s.enabled])).toEqual([['role:r-old', 'map', true]]);
		expect(importRoleCount(m)).toBe(2);
	});

	it('filters the transcript pane by the selected speaker', () => {
		const m = { ...review(), selectedSpeakerId: '1' };
		expect(visibleRows(m).map((r) => r.id)).toEqual(['p0', 'p3']);
	});

	it('cuts precisely only unedited lines', () => {
		let m = setDensity(setCutMode(review(), 'precise'), 1);
		const precise = importSegmentCount(m);
		expect(precise).toBeGreaterThan(4);
		m = editLineText(m, 'p0', 'Bonjour à toutes.');
		expect(importSegmentCount(m)).toBeLessThan(precise);
	});
});

describe('importing a transcript', () => {
	beforeEach(() => {
		localStorage.clear();
		const d = makeDoc({ roles: [role({ id: 'r-old', name: 'Ancien', sortOrder: 0 })], tracks: [trackAt(0), trackAt(1)], totalDuration: 60 });
		open(d);
		setTranscriptionProject(d.metadata.id);
		setTranscriptionJob({ id: 'job', status: 'done', progress: 100, startedAt: 1, offsetSeconds: 10, projectId: d.metadata.id, dismissed: false, result: RESULT });
		localStorage.setItem(PENDING_KEY, JSON.stringify({ jobId: 'job', projectId: d.metadata.id, offsetSeconds: 10, dismissed: false }));
	});

	it('adds the roles and phrases in one undo step, offset into the project, and forgets the job', () => {
		let m = setSpeakerRole(review(), '2', 'r-old');
		m = mergeSpeaker(m, '3', '1');
		m = editLineText(m, 'p3', 'Encore moi !');
		const before = pastCount();
		expect(importTranscript(m)).toBe(4);
		expect(pastCount()).toBe(before + 1);
		expect(labels().at(-1)).toBe('Transcription importée');
		const d = doc();
		const created = d.roles.filter((r) => r.id !== 'r-old');
		expect(created.map((r) => [r.name, r.font, r.sortOrder])).toEqual([['Speaker 1', 'Helvetica Neue, Helvetica, sans-serif', 1]]);
		expect(d.phrases.map((p) => [p.text, p.roleId === created[0].id ? 'new' : p.roleId, p.startTime])).toEqual([
			['Bonjour à tous.', 'new', 10],
			['Salut.', 'r-old', 11.5],
			['Hé toi', 'new', 12.5],
			['Encore moi !', 'new', 14]
		]);
		expect(d.phrases[3].segments).toEqual([{ text: 'Encore moi !', startTime: 14, endTime: 15 }]);
		expect(d.metadata.transcriptionLanguage).toBe('fr');
		expect(localStorage.getItem(PENDING_KEY)).toBeNull();
		expect(get(transcription).currentJob).toBeNull();

		undo();
		expect(doc().phrases).toHaveLength(0);
		expect(doc().roles.map((r) => r.id)).toEqual(['r-old']);
		expect(doc().metadata.transcriptionLanguage).toBeUndefined();
	});

	it('imports nothing, and keeps the job, when every speaker is off', () => {
		let m = review();
		for (const id of ['1', '2', '3']) m = setSpeakerEnabled(m, id, false);
		expect(importTranscript(m)).toBe(0);
		expect(doc().phrases).toHaveLength(0);
		expect(localStorage.getItem(PENDING_KEY)).not.toBeNull();
	});
});
