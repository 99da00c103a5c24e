import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildProjectTemplate } from '../document/template';
import type { ProjectDocument, Take } from '../document/types';
import { PlanFeed } from './planFeed';
import { PLAN_MESSAGES, buildProjectPlan, missingMediaSummary, placeTake, takesMix, type PlanOptions } from './projectPlan';
import { analyseVoiceOverMask } from './voiceOverMask';

function project(): ProjectDocument {
	const d = buildProjectTemplate('Plan');
	d.metadata.id = 'proj';
	d.timeline.totalDuration = 60;
	d.video.volume = 80;
	d.video.playbackSpeed = 1;
	d.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.video.videoInfo = { audioTracks: [{ audioIndex: 0 }, { audioIndex: 1, default: true }] };
	d.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'VO', channels: 2, sampleRate: 48000, duration: 60 }];
	d.audio.stems = [
		{ id: 'inst', sourceId: 'src', kind: 'instrumental', filePath: '/s/inst.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' },
		{ id: 'voice', sourceId: 'src', kind: 'voice', filePath: '/s/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }
	];
	return d;
}

function take(id: string, over: Partial<Take> = {}): Take {
	return { id, phraseId: `ph-${id}`, roleId: 'r1', filePath: `/t/${id}.wav`, anchorTime: 1, offset: 0, duration: 2, gain: 1, recordedAt: '', source: 'adr', ...over };
}

function withTakes(d: ProjectDocument, takes: Take[], roleMix: NonNullable<ProjectDocument['dubbing']>['roleMix'] = {}): ProjectDocument {
	d.dubbing = {
		takes,
		selectedTakeByPhrase: Object.fromEntries(takes.map((t) => [t.phraseId, t.id])),
		latencyOffset: 0,
		mixBase: 'vo',
		roleMix
	};
	return d;
}

const identity = (d: ProjectDocument): Map<string, string> =>
	new Map([d.video.source!.path, ...d.audio.stems.map((s) => s.filePath), ...(d.dubbing?.takes ?? []).map((t) => t.filePath)].map((p) => [p, p]));

function plan(d: ProjectDocument, over: Partial<PlanOptions> = {}) {
	return buildProjectPlan(d, { generation: 1, sampleRate: 48000, mediaKeys: identity(d), ...over });
}

describe('placing a take', () => {
	it.each([
		{ what: 'a head before 0 is cut', t: { anchorTime: 0.2, offset: -0.5, trimStart: 0.1 }, want: { delayMs: 0, trimMs: 300, durationMs: 0 } },
		{ what: 'no trim end plays to the end', t: { anchorTime: 3, trimEnd: 0 }, want: { delayMs: 3000, trimMs: 0, durationMs: 0 } },
		{ what: 'a tiny trim end keeps 50 ms', t: { anchorTime: 3, duration: 0.05, trimEnd: 0.001 }, want: { delayMs: 3000, trimMs: 0, durationMs: 50 } },
		{ what: 'a trim end shortens the take', t: { anchorTime: 3, trimStart: 0.5, trimEnd: 0.5 }, want: { delayMs: 3500, trimMs: 500, durationMs: 1000 } }
	])('$what', ({ t, want }) => {
		expect(placeTake(take('a', t), undefined, 1)).toMatchObject(want);
	});

	it('plays only soloed roles and never a muted one', () => {
		const d = withTakes(project(), [take('a', { roleId: 'r1' }), take('b', { roleId: 'r2' }), take('c', { roleId: 'r3' })], {
			r1: { gain: 1, pan: 0, muted: false, solo: true },
			r2: { gain: 1, pan: 0, muted: false, solo: false },
			r3: { gain: 1, pan: 0, muted: true, solo: true }
		});
		expect(takesMix(d).takes.map((t) => t.id)).toEqual(['a']);
		d.dubbing!.roleMix!.r1.solo = false;
		d.dubbing!.roleMix!.r3.solo = false;
		expect(takesMix(d).takes.map((t) => t.id)).toEqual(['a', 'b']);
	});
});

describe('building the plan', () => {
	it.each([
		{ speed: 1.5, ok: true },
		{ speed: 1.0000001, ok: false },
		{ speed: 4.5, ok: false }
	])('speed $speed at 48 kHz accepted: $ok', ({ speed, ok }) => {
		const d = project();
		d.video.playbackSpeed = speed;
		if (ok) expect(plan(d).durationFrames).toBe(Math.round((60 * 48000) / speed));
		else expect(() => plan(d)).toThrow(PLAN_MESSAGES.config);
	});

	it('plays the default embedded track of the video with the volume as master gain', () => {
		const p = plan(project());
		expect(p).toMatchObject({ projectId: 'proj', masterGain: 0.8, muted: false, durationFrames: 2_880_000 });
		expect(p.sources).toEqual([
			{ id: 'base:0', mediaKey: '/v/film.mp4', audioIndex: 1, startFrame: 0, sourceStartFrame: 0, frameCount: 2_880_000, gain: 1, pan: 0, preservePitch: true }
		]);
	});

	it('places takes as frames, scaled by speed', () => {
		const d = withTakes(project(), [take('a', { anchorTime: 3, duration: 2 })]);
		d.video.playbackSpeed = 2;
		const p = plan(d, { includeTakes: true, reference: 'dubbing' });
		expect(p.sources[1]).toMatchObject({ id: 'take:a', mediaKey: '/t/a.wav', startFrame: 72000, frameCount: 48000, preservePitch: false });
	});

	it.each([
		{ what: 'a missing M&E stem base', edit: (d: ProjectDocument) => ((d.dubbing!.mixBase = 'me'), (d.audio.stems = [])), o: { reference: 'dubbing' as const }, error: PLAN_MESSAGES.meMissing },
		{ what: 'an M&E stem on another computer', edit: (d: ProjectDocument) => (d.dubbing!.mixBase = 'me'), o: { reference: 'dubbing' as const, missingFiles: ['/s/inst.wav'] }, error: PLAN_MESSAGES.meElsewhere },
		{ what: 'unprobed tracks', edit: (d: ProjectDocument) => (d.video.videoInfo = undefined), o: {}, error: PLAN_MESSAGES.unprobed },
		{ what: 'an unknown embedded track', edit: (d: ProjectDocument) => (d.audio.activeMix = { entries: [{ source: { kind: 'embedded', audioIndex: 7 }, gain: 1 }] }), o: {}, error: PLAN_MESSAGES.embedded },
		{ what: 'an unprepared media', edit: () => {}, o: { mediaKeys: new Map<string, string>() }, error: PLAN_MESSAGES.unprepared }
	])('refuses $what', ({ edit, o, error }) => {
		const d = withTakes(project(), []);
		edit(d);
		expect(() => plan(d, o)).toThrow(error);
	});

	it('plays stems absent here through the cloud renditions the bundle offers', () => {
		const d = project();
		d.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 'inst' }, gain: 0.5 }] };
		const p = plan(d, { missingFiles: ['/s/inst.wav'], cloudStemIds: ['inst'] });
		expect(p.sources.map((s) => [s.mediaKey, s.gain])).toEqual([['cloud:output_stem_inst.m3u8', 0.5]]);
		const fallback = plan(d, { missingFiles: ['/s/inst.wav'] });
		expect(fallback.sources.map((s) => s.mediaKey)).toEqual(['/v/film.mp4']);
		expect(missingMediaSummary(d, { missingFiles: ['/s/inst.wav'] })).toEqual({ mix: true, takes: 0 });
	});

	it('gives the masked voice stem its role-mask envelope', () => {
		const d = project();
		d.phrases = [{ id: 'p', roleId: 'r1', trackId: 0, startTime: 10, endTime: 12, startTC: '', endTC: '', text: '', formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [] }];
		d.audio.activeMix = {
			entries: [
				{ source: { kind: 'stem', stemId: 'inst' }, gain: 1 },
				{ source: { kind: 'stem', stemId: 'voice' }, gain: 1, roleMask: { mutedRoleIds: ['r1'], overlap: 'keep' } }
			]
		};
		const p = plan(d);
		expect(p.sources[0].envelope).toBeUndefined();
		expect(p.sources[1].envelope).toEqual([
			[9.92, 1],
			[9.94, 0],
			[12.13, 0],
			[12.15, 1]
		]);
	});
});

describe('analyseVoiceOverMask', () => {
	const ph = (roleId: string, startTime: number, endTime: number) => ({ roleId, startTime, endTime });
	const phrases = [ph('a', 0, 2), ph('b', 1.5, 4), ph('a', 10, 11), ph('c', 10.5, 12)];
	const near = (points: Array<[number, number]>) => points.map(([t, g]) => [Math.round(t * 1000) / 1000, g]);

	it.each([
		{ overlap: 'cut' as const, want: [[0, 0], [2.13, 0], [2.15, 1], [9.92, 1], [9.94, 0], [11.13, 0], [11.15, 1]] },
		{ overlap: 'keep' as const, want: [[0, 0], [1.48, 0], [1.5, 1], [9.92, 1], [9.94, 0], [10.48, 0], [10.5, 1]] }
	])('cuts the muted role with overlap "$overlap"', ({ overlap, want }) => {
		const { points, overlaps } = analyseVoiceOverMask(phrases, { mutedRoleIds: ['a'], overlap }, 20);
		expect(near(points)).toEqual(want);
		expect(overlaps).toEqual([
			{ start: 1.5, end: 2, mutedRoleIds: ['a'], keptRoleIds: ['b'] },
			{ start: 10.5, end: 11, mutedRoleIds: ['a'], keptRoleIds: ['c'] }
		]);
	});

	it('a span reaching the end closes at the duration; nothing muted gives nothing', () => {
		expect(near(analyseVoiceOverMask([ph('a', 5, 9.95)], { mutedRoleIds: ['a'], overlap: 'cut' }, 10).points)).toEqual([
			[4.92, 1],
			[4.94, 0],
			[10, 0]
		]);
		expect(analyseVoiceOverMask(phrases, { mutedRoleIds: [], overlap: 'cut' }, 20)).toEqual({ points: [], overlaps: [] });
	});
});

describe('plan feed', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('swaps only the changed envelope 80 ms after the last mask change', async () => {
		const d = project();
		d.phrases = [{ id: 'p', roleId: 'r1', trackId: 0, startTime: 10, endTime: 12, startTC: '', endTC: '', text: '', formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [] }, { id: 'q', roleId: 'r2', trackId: 0, startTime: 20, endTime: 22, startTC: '', endTC: '', text: '', formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [] }];
		const mix = (muted: string[]) => ({
			entries: [
				{ source: { kind: 'stem' as const, stemId: 'inst' }, gain: 1 },
				{ source: { kind: 'stem' as const, stemId: 'voice' }, gain: 1, roleMask: { mutedRoleIds: muted, overlap: 'cut' as const } }
			]
		});
		const calls: string[] = [];
		const player = {
			setPlan: async () => void calls.push('plan'),
			setEnvelope: async (id: string) => void calls.push(`envelope:${id}`),
			blockPlan: (m: string) => void calls.push(`blocked:${m}`),
			useCloudBundle: () => true
		};
		const clock = { now: () => Date.now(), setTimeout: (f: () => void, ms: number) => setTimeout(f, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
		const feed = new PlanFeed({ fileExists: async () => true, notify: () => {}, cloudMediaBundle: async () => null, isCloudProject: () => false }, clock);
		const ctx = { dubbing: false, cloud: false, sourcePath: null };
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(['r1']) } }, ctx, player);
		await vi.advanceTimersByTimeAsync(0);
		expect(calls).toEqual(['plan']);
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(['r1', 'r2']) } }, ctx, player);
		await vi.advanceTimersByTimeAsync(50);
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(['r2']) } }, ctx, player);
		await vi.advanceTimersByTimeAsync(79);
		expect(calls).toEqual(['plan']);
		await vi.advanceTimersByTimeAsync(1);
		expect(calls).toEqual(['plan', 'envelope:base:1']);
		feed.update({ ...d, video: { ...d.video, volume: 30 }, audio: { ...d.audio, activeMix: mix(['r2']) } }, ctx, player);
		await vi.advanceTimersByTimeAsync(200);
		expect(calls).toEqual(['plan', 'envelope:base:1']);
		feed.dispose();
	});
});

describe('plan feed shapes', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('sends a burst of shape changes at most every 500 ms, the latest one last', async () => {
		const d = project();
		const mix = (gain: number) => ({ entries: [{ source: { kind: 'stem' as const, stemId: 'inst' }, gain }] });
		const sent: { at: number; gain: number }[] = [];
		const calls: string[] = [];
		const player = {
			setPlan: async (plan: { sources: { gain: number }[] }) => void sent.push({ at: Date.now() - t0, gain: plan.sources[0].gain }),
			setEnvelope: async (id: string) => void calls.push(`envelope:${id}`),
			blockPlan: (m: string) => void calls.push(`blocked:${m}`),
			useCloudBundle: () => true
		};
		const clock = { now: () => Date.now(), setTimeout: (f: () => void, ms: number) => setTimeout(f, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
		const feed = new PlanFeed({ fileExists: async () => true, notify: () => {}, cloudMediaBundle: async () => null, isCloudProject: () => false }, clock);
		const ctx = { dubbing: false, cloud: false, sourcePath: null };
		const t0 = Date.now();
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(1) } }, ctx, player);
		await vi.advanceTimersByTimeAsync(0);
		expect(sent.map((s) => s.at)).toEqual([0]);
		// Ten shape changes 100 ms apart: one plan per 500 ms, each the latest at its time.
		for (let i = 1; i <= 10; i++) {
			await vi.advanceTimersByTimeAsync(100);
			feed.update({ ...d, audio: { ...d.audio, activeMix: mix(1 - i / 20) } }, ctx, player);
		}
		await vi.advanceTimersByTimeAsync(1000);
		const gaps = sent.slice(1).map((s, i) => s.at - sent[i].at);
		expect(gaps.every((g) => g >= 500)).toBe(true);
		expect(sent.length).toBeLessThanOrEqual(4);
		expect(sent[sent.length - 1].gain).toBeCloseTo(0.5);
		expect(calls).toEqual([]);
		// After a quiet spell the next shape goes at once; one still waiting when the feed is
		// disposed is never sent.
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(0.2) } }, ctx, player);
		const before = sent.length;
		expect(sent[before - 1].gain).toBeCloseTo(0.2);
		feed.update({ ...d, audio: { ...d.audio, activeMix: mix(0.3) } }, ctx, player);
		feed.dispose();
		await vi.advanceTimersByTimeAsync(1000);
		expect(sent.length).toBe(before);
	});
});

describe('role mask changes', () => {
	it('drops a role that no longer exists at the next change and puts a new cut last', async () => {
		const { setRoleCut, setOverlapCut, overlapSentence } = await import('./voiceOverMask');
		const mask = { mutedRoleIds: ['gone', 'a', 'b'], overlap: 'keep' as const };
		expect(setRoleCut(mask, 'a', true, ['a', 'b', 'c'])).toEqual({ mutedRoleIds: ['b', 'a'], overlap: 'keep' });
		expect(setRoleCut(mask, 'b', false, ['a', 'b'])).toEqual({ mutedRoleIds: ['a'], overlap: 'keep' });
		expect(setOverlapCut(mask, true).overlap).toBe('cut');
		expect(overlapSentence(1, ['Ana'])).toBe("1 passage où Ana parle en même temps qu'un autre personnage");
		expect(overlapSentence(3, ['Ana', 'Bo'])).toBe("3 passages où Ana, Bo parlent en même temps qu'un autre personnage");
	});
});
