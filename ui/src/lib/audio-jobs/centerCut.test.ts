// Which tracks a centre cut accepts, and the cut's run: the layout assumed for an unknown one,
// the track's previous cut replaced, a project switch mid-run leaving both projects unchanged.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';

const events = new Map<string, (e: { event: string; payload: unknown }) => void>();
vi.mock('../ipc', () => ({
	invoke: vi.fn(),
	emit: vi.fn(),
	listen: vi.fn(async (name: string, handler: (e: { event: string; payload: unknown }) => void) => {
		events.set(name, handler);
		return () => events.delete(name);
	})
}));
vi.mock('../shell/notices', () => ({ showNotice: vi.fn() }));
vi.mock('../playback/waveformSource', async (original) => ({
	...(await original<typeof import('../playback/waveformSource')>()),
	resolveLocalOriginalPath: vi.fn(async (doc: ProjectDocument | null) => doc?.video?.source?.path ?? null)
}));
import { invoke } from '../ipc';
import { showNotice } from '../shell/notices';
import { resolveLocalOriginalPath } from '../playback/waveformSource';
import { doc, open } from '../state/testing';
import { assumedLayout, centerCutEligibility, centerCutJob, removeCenterCutStem, runCenterCut, testing } from './centerCut';
import { setAudioJobPorts, testing as portsTesting } from './ports';
import { playedSource, sharedVideoSourcePath } from '../playback/sharedVideoStores';

describe('centre-cut eligibility of a track', () => {
	it.each([
		[6, '5.1', 'eligible', null],
		[6, '5.1(side)', 'eligible', null],
		[8, '7.1', 'eligible', null],
		[24, '22.2', 'eligible', null],
		[4, 'FL+FR+FC+LFE', 'eligible', null],
		[4, 'FL+FR+BL+BR', 'ineligible', null],
		[4, 'quad', 'ineligible', null],
		[3, '2.1', 'ineligible', null],
		[6, '6.0(front)', 'ineligible', null],
		[6, '', 'assumed', '5.1'],
		[6, ' unknown ', 'assumed', '5.1'],
		[8, 'unknown', 'assumed', '7.1'],
		[7, '', 'ineligible', null],
		[2, '5.1', 'ineligible', null],
		[1, 'mono', 'ineligible', null],
		[Number.NaN, '5.1', 'ineligible', null],
		[undefined, '5.1', 'ineligible', null]
	])('%s channels, layout "%s" → %s (assumed %s)', (channels, channelLayout, expected, layout) => {
		const track = { channels: channels as number, channelLayout };
		expect(centerCutEligibility(track)).toBe(expected);
		expect(assumedLayout(track)).toBe(layout);
	});
});

function filmProject(id = 'film'): ProjectDocument {
	const d = makeDoc({ id, totalDuration: 120 });
	d.video = {
		...d.video,
		source: { path: '/media/film.mkv', filename: 'film.mkv', duration: 120, fps: 25, dimensions: { width: 1920, height: 1080 } },
		videoInfo: { audioTracks: [{ audioIndex: 0, channels: 6, channelLayout: '' }, { audioIndex: 1, channels: 2, channelLayout: 'stereo' }] }
	};
	d.audio = {
		...d.audio,
		sources: [{ id: 'src', kind: 'video-embedded', name: 'film.mkv', channels: 2, sampleRate: 48000, duration: 120 }],
		stems: [{ id: 'orig', sourceId: 'src', kind: 'original', filePath: '', isMuted: false, isSolo: false, volume: 1, status: 'ready' }]
	};
	return d;
}

describe('running a centre cut', () => {
	let saves = 0;
	beforeEach(() => {
		testing.reset();
		portsTesting.reset();
		events.clear();
		saves = 0;
		vi.mocked(invoke).mockReset();
		vi.mocked(showNotice).mockReset();
		setAudioJobPorts({ saveProject: async () => void saves++ });
		open(filmProject());
	});
	afterEach(() => {
		vi.restoreAllMocks();
		playedSource.set(null);
		sharedVideoSourcePath.set('');
	});

	function answerCuts(onCut?: (args: Record<string, unknown>) => void): void {
		vi.mocked(invoke).mockImplementation(async (cmd, args) => {
			if (cmd === 'extract_center_cut_track') {
				events.get('center-cut://progress')?.({ event: 'center-cut://progress', payload: { percent: 40 } });
				expect(get(centerCutJob)).toMatchObject({ status: 'running', progress: 40, trackLabel: 'Piste 1' });
				onCut?.(args as Record<string, unknown>);
				return { filePath: `/stems/${(args as { stemId: string }).stemId}.wav`, duration: 120 };
			}
			if (cmd === 'proxy_add_stem_rendition') return 'k2';
			return null;
		});
	}

	it('cuts a 6-channel track of unknown layout as 5.1, adds the stem, saves and plays it', async () => {
		answerCuts();
		// The film plays as a cached remux: the cut joins its audio renditions.
		sharedVideoSourcePath.set('/media/film.mkv');
		playedSource.set({ sourceKey: 'k1', kind: 'remux' });
		const out = await runCenterCut(0);
		expect(out).not.toBeNull();
		const call = vi.mocked(invoke).mock.calls.find(([c]) => c === 'extract_center_cut_track')![1];
		expect(call).toMatchObject({ projectId: 'film', videoPath: '/media/film.mkv', audioIndex: 0, assumeLayout: '5.1', totalDurationSeconds: 120 });
		const stem = doc().audio.stems!.find((s) => s.kind === 'center-cut')!;
		expect(stem).toMatchObject({ id: out!.stemId, sourceId: 'src', audioIndex: 0, filePath: out!.filePath, isMuted: false, volume: 1, status: 'ready' });
		expect(doc().audio.activeMix?.entries).toEqual([{ source: { kind: 'stem', stemId: out!.stemId }, gain: 1 }]);
		const added = vi.mocked(invoke).mock.calls.find(([c]) => c === 'proxy_add_stem_rendition')?.[1] as { args: Record<string, unknown> } | undefined;
		expect(added?.args).toMatchObject({ sourceKey: 'k1', sourcePath: '/media/film.mkv', stemId: out!.stemId, stemPath: out!.filePath });
		expect(get(playedSource)).toEqual({ sourceKey: 'k2', kind: 'remux' });
		expect(saves).toBe(1);
		expect(get(centerCutJob)).toMatchObject({ status: 'success', progress: 100 });
	});

	it('replaces the track’s previous cut and deletes its file', async () => {
		answerCuts();
		const first = await runCenterCut(0);
		const second = await runCenterCut(0, { quietSuccess: true });
		const cuts = doc().audio.stems!.filter((s) => s.kind === 'center-cut');
		expect(cuts.map((s) => s.id)).toEqual([second!.stemId]);
		expect(vi.mocked(invoke).mock.calls).toContainEqual(['delete_stem_file', { projectId: 'film', stemId: first!.stemId }]);
		expect(get(centerCutJob)).toBeNull();
	});

	it('refuses a stereo track, an export in progress and a missing video without calling the back end', async () => {
		expect(await runCenterCut(1)).toBeNull();
		setAudioJobPorts({ exportBusy: () => true });
		expect(await runCenterCut(0)).toBeNull();
		expect(vi.mocked(showNotice).mock.calls[0][0]).toContain('Un export ou une publication est en cours');
		setAudioJobPorts({ exportBusy: () => false });
		vi.mocked(resolveLocalOriginalPath).mockResolvedValueOnce(null);
		expect(await runCenterCut(0)).toBeNull();
		expect(vi.mocked(showNotice).mock.calls[1][3]?.label).toBe('Localiser…');
		expect(vi.mocked(invoke).mock.calls.filter(([c]) => c === 'extract_center_cut_track')).toHaveLength(0);
	});

	it('drops the new file when another project opened during the cut, leaving both projects unchanged', async () => {
		const other = filmProject('other');
		answerCuts(() => open(other));
		expect(await runCenterCut(0)).toBeNull();
		expect(doc().metadata.id).toBe('other');
		expect(doc().audio.stems!.map((s) => s.kind)).toEqual(['original']);
		const cutId = (vi.mocked(invoke).mock.calls.find(([c]) => c === 'extract_center_cut_track')![1] as { stemId: string }).stemId;
		expect(vi.mocked(invoke).mock.calls).toContainEqual(['delete_stem_file', { projectId: 'film', stemId: cutId }]);
		expect(get(centerCutJob)).toMatchObject({ status: 'error', error: 'Coupe du canal central annulée : un autre projet a été ouvert pendant le calcul.' });
	});

	it('ends the job in error with the back end’s text', async () => {
		vi.mocked(invoke).mockImplementation(async (cmd) => {
			if (cmd === 'extract_center_cut_track') throw 'layout 5.1(side) refusé';
			return null;
		});
		expect(await runCenterCut(0)).toBeNull();
		expect(get(centerCutJob)).toMatchObject({ status: 'error', error: 'Coupe du canal central impossible : layout 5.1(side) refusé' });
	});

	it('removes a cut from the project and the mix', async () => {
		answerCuts();
		const out = await runCenterCut(0);
		await removeCenterCutStem(out!.stemId);
		expect(doc().audio.stems!.map((s) => s.kind)).toEqual(['original']);
		expect(doc().audio.activeMix?.entries).toEqual([]);
		expect(saves).toBe(2);
	});
});
