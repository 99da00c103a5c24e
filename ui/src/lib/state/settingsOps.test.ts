import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bookmark, loop, makeDoc, phrase, resetIds, withAdaptation } from '../document/fixtures/builders';
import type { AudioStem, ProjectDocument, Take } from '../document/types';
import { clearMocks, mockCalls, mockIPC } from '../testing/ipc-mock';
import { setStorePorts } from './ports';
import {
	addDubbingTake,
	cyclePlaybackSpeedDown,
	cyclePlaybackSpeedUp,
	deleteDubbingTake,
	ensureDubbing,
	initVideoEmbeddedSource,
	reattachDubbingTake,
	removeAudioStem,
	removeSeparatedStemsForSource,
	resetPlaybackSpeed,
	scrollTimelineToTime,
	setBouclesCollapsed,
	setForceBoldAll,
	setSidePanelTab,
	setTakeGain,
	setTakeTrim,
	setTimelineBgColor,
	setVideoFraming,
	toggleTimelineWaveformVisibility,
	updateAudioMaster,
	updateAudioMix,
	updatePhraseListSearch,
	updateUISettings,
	updateVideoSettings,
	movePhrase,
	undo,
	updateTimelineSettings
} from './projectStore';
import { dirty, doc, open, pastCount } from './testing';

const stem = (id: string, kind: string, extra: Partial<AudioStem> = {}): AudioStem => ({
	id,
	sourceId: 'src',
	kind,
	filePath: `/stems/${id}.wav`,
	isMuted: false,
	isSolo: false,
	volume: 1,
	status: 'ready',
	...extra
});

const take = (id: string, phraseId: string, recordedAt: string, duration = 1): Take => ({
	id,
	phraseId,
	roleId: 'r',
	filePath: `/rec/${id}.wav`,
	anchorTime: 0,
	offset: 0,
	duration,
	gain: 1,
	recordedAt,
	source: 'adr'
});

function withStems(): ProjectDocument {
	const d = makeDoc();
	d.audio.stems = [stem('orig', 'original', { filePath: '' }), stem('inst', 'instrumental'), stem('voice', 'voice')];
	d.audio.activeMix = {
		entries: [
			{ source: { kind: 'stem', stemId: 'inst' }, gain: 1 },
			{ source: { kind: 'stem', stemId: 'voice' }, gain: 1, roleMask: { mutedRoleIds: ['r1'], overlap: 'cut' } }
		]
	};
	return d;
}

beforeEach(() => {
	resetIds();
	open(makeDoc());
	mockIPC(() => null);
});

afterEach(() => clearMocks());

describe('view state', () => {
	it('scrolling the band or changing a panel never counts as a modification', () => {
		const stampBefore = doc().metadata.updatedAt;
		scrollTimelineToTime(12);
		updatePhraseListSearch('bonjour');
		toggleTimelineWaveformVisibility();
		setBouclesCollapsed(true);
		setSidePanelTab('history');
		updateUISettings({ panels: { timeline: { showGrid: false } }, layout: { timelineHeight: 70 } });
		const d = doc();
		expect(dirty()).toBe(false);
		expect(pastCount()).toBe(0);
		expect(d.metadata.updatedAt).toBe(stampBefore);
		expect(d.ui.panels.timeline).toMatchObject({ showWaveform: false, showGrid: false, showBookmarks: true });
		expect(d.ui.panels.sidePanel).toEqual({ activeTab: 'history', reperes: { signetsCollapsed: false, bouclesCollapsed: true } });
		expect(d.ui.layout.timelineHeight).toBe(70);
		expect(d.ui.layout.leftPanelWidth).toBe(18);
	});

	it('video settings mark the project modified only for the source, mute and volume', () => {
		updateVideoSettings({ playbackSpeed: 1.5 });
		expect(dirty()).toBe(false);
		updateVideoSettings({ volume: 40 });
		expect(dirty()).toBe(true);
	});

	it('a new video source of a cloud project schedules its media upload', () => {
		const kick = vi.fn();
		setStorePorts({ collaboration: { isCloudProject: () => true, kickCloudMedia: kick } });
		updateVideoSettings({ source: { path: '/a.mp4', filename: 'a.mp4', duration: 3, fps: 25, dimensions: { width: 1, height: 1 } } });
		expect(kick).toHaveBeenCalledTimes(1);
		updateVideoSettings({ isMuted: true });
		expect(kick).toHaveBeenCalledTimes(1);
	});

	it('export choices: background colour, forced bold, framing normalised', () => {
		expect(setTimelineBgColor('#0d0e14')).toBe(true);
		expect(setTimelineBgColor('#0d0e14')).toBe(false);
		setForceBoldAll(true);
		expect(doc().export.forceBoldAll).toBe(true);
		setVideoFraming({ zoom: 9, offsetXPct: -300 });
		expect(doc().export.videoFraming).toEqual({ zoom: 3, offsetXPct: -100, offsetYPct: 0 });
		expect(dirty()).toBe(true);
		expect(pastCount()).toBe(0);
	});
});

describe('timecode texts follow the frame rate and the offset', () => {
	const video50 = { path: '/v.mp4', filename: 'v.mp4', duration: 60, fps: 50, dimensions: { width: 1, height: 1 } };
	function timed(): ProjectDocument {
		return withAdaptation(
			makeDoc({
				phrases: [phrase({ id: 'p1', startTime: 1.5, endTime: 2 })],
				loops: [loop('l1', 1.5, 2, 1)],
				bookmarks: [bookmark('b1', 1.5)]
			})
		);
	}
	const texts = (d: ProjectDocument) => [
		d.phrases[0].startTC,
		d.loops[0].startTC,
		d.bookmarks[0].timecodeString,
		d.adaptation!.versions[0].phrases[0].startTC
	];

	it.each<[string, () => void, string]>([
		['a probed video at 50 fps', () => updateVideoSettings({ source: video50 }), '00:00:01:25'],
		['a start offset of one hour', () => updateTimelineSettings({ startTimecodeOffset: 3600 }), '01:00:01:13'],
		['a speed change (neither rate nor offset)', () => updateVideoSettings({ playbackSpeed: 1.25 }), '00:00:01:13']
	])('%s', (_n, change, expected) => {
		open(timed());
		expect(texts(doc())).toEqual(Array(4).fill('00:00:01:13'));
		change();
		expect(texts(doc())).toEqual(Array(4).fill(expected));
	});

	it('an undo across a change of video brings the texts back at the new rate', () => {
		open(timed());
		movePhrase('p1', 0.5);
		updateVideoSettings({ source: video50 });
		undo();
		const p = doc().phrases[0];
		expect(p.startTime).toBe(1.5);
		expect(p.startTC).toBe('00:00:01:25');
	});
});

describe('playback speed', () => {
	it.each([
		[1.5, 'up', 1.5],
		[1.5, 'down', 1.25],
		[0.5, 'down', 0.5],
		[1.1, 'up', 1.25],
		[1.125, 'up', 1.25]
	])('from %s stepping %s gives %s', (from, dir, expected) => {
		updateVideoSettings({ playbackSpeed: from });
		if (dir === 'up') cyclePlaybackSpeedUp();
		else cyclePlaybackSpeedDown();
		expect(doc().video.playbackSpeed).toBe(expected);
	});

	it('at either end of the presets the document is left alone', () => {
		updateVideoSettings({ playbackSpeed: 1.5 });
		const top = doc();
		expect(cyclePlaybackSpeedUp()).toBe(false);
		expect(doc()).toBe(top);
		updateVideoSettings({ playbackSpeed: 1 });
		const one = doc();
		expect(resetPlaybackSpeed()).toBe(false);
		expect(doc()).toBe(one);
	});

	it('reset picks 1, or the preset nearest to 1', () => {
		updateVideoSettings({ playbackSpeed: 0.5 });
		resetPlaybackSpeed();
		expect(doc().video.playbackSpeed).toBe(1);
		setStorePorts({ preferences: { get: () => ({ playbackSpeedPresets: [0.5, 0.9, 1.2] }) as never } });
		resetPlaybackSpeed();
		expect(doc().video.playbackSpeed).toBe(0.9);
	});
});

describe('audio', () => {
	it('master gain is kept within 0..2', () => {
		updateAudioMaster({ gain: 3, muted: true });
		expect([doc().audio.masterGain, doc().audio.masterMuted]).toEqual([2, true]);
	});

	it('removing the separated stems of a source while the mix uses them empties the mix and deletes their files', async () => {
		open(withStems());
		mockIPC(() => null);
		expect(removeSeparatedStemsForSource('src')).toBe(true);
		expect(doc().audio.stems.map((s) => s.id)).toEqual(['orig']);
		expect(doc().audio.activeMix).toEqual({ entries: [] });
		await vi.waitFor(() => expect(mockCalls().length).toBe(2));
		expect(mockCalls()).toEqual([
			{ cmd: 'delete_stem_file', args: { projectId: 'project-1', stemId: 'inst' } },
			{ cmd: 'delete_stem_file', args: { projectId: 'project-1', stemId: 'voice' } }
		]);
	});

	it('with keepMix the mix is left as it was; a failed file deletion is ignored', async () => {
		open(withStems());
		mockIPC(() => {
			throw 'refused to delete outside project stems dir';
		});
		const mix = doc().audio.activeMix;
		removeSeparatedStemsForSource('src', { keepMix: true, except: ['voice'] });
		expect(doc().audio.stems.map((s) => s.id)).toEqual(['orig', 'voice']);
		expect(doc().audio.activeMix).toBe(mix);
		await vi.waitFor(() => expect(mockCalls().length).toBe(1));
	});

	it('a role-masked pair is rebuilt from another ready pair of the source', () => {
		const d = withStems();
		d.audio.stems.push(stem('inst2', 'instrumental', { sourceId: 'src2' }), stem('voice2', 'voice', { sourceId: 'src2' }));
		open(d);
		removeSeparatedStemsForSource('src');
		expect(doc().audio.activeMix!.entries.map((e) => e.source)).toEqual([
			{ kind: 'stem', stemId: 'inst2' },
			{ kind: 'stem', stemId: 'voice2' }
		]);
		expect(doc().audio.activeMix!.entries[1].roleMask).toEqual({ mutedRoleIds: ['r1'], overlap: 'cut' });
	});

	it('the original stem cannot be removed', () => {
		open(withStems());
		expect(removeAudioStem('orig')).toBe(false);
		expect(removeAudioStem('inst')).toBe(true);
	});

	it('the last role mask is remembered across mixes', () => {
		open(withStems());
		updateAudioMix({ entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }] });
		expect(doc().audio.lastRoleMask).toEqual({ mutedRoleIds: ['r1'], overlap: 'cut' });
	});

	it('the embedded source and its original stem are made once, neither dirty nor stamped', () => {
		const d = makeDoc();
		d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 30, fps: 25, dimensions: { width: 1, height: 1 } };
		open(d);
		initVideoEmbeddedSource();
		expect(doc().audio.sources).toMatchObject([{ kind: 'video-embedded', name: 'v.mp4', channels: 2, sampleRate: 48000, duration: 30 }]);
		expect(doc().audio.stems).toMatchObject([{ kind: 'original', filePath: '', status: 'ready', sourceId: doc().audio.sources[0].id }]);
		expect(initVideoEmbeddedSource()).toBe(false);
		expect(dirty()).toBe(false);
	});
});

describe('dubbing', () => {
	it('the dubbing part is made on first use with the mix base of the stems', () => {
		open(withStems());
		expect(ensureDubbing()).toEqual({ takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: 'me' });
		open(makeDoc());
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		expect(doc().dubbing).toMatchObject({ mixBase: 'vo', selectedTakeByPhrase: { p1: 't1' } });
		expect(dirty()).toBe(true);
	});

	it('deleting the selected take selects the newest remaining one', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		addDubbingTake(take('t2', 'p1', '2026-01-03T00:00:00.000Z'), false);
		addDubbingTake(take('t3', 'p1', '2026-01-02T00:00:00.000Z'));
		deleteDubbingTake('t3');
		expect(doc().dubbing!.selectedTakeByPhrase.p1).toBe('t2');
		deleteDubbingTake('t2');
		deleteDubbingTake('t1');
		expect(doc().dubbing!.selectedTakeByPhrase).toEqual({});
	});

	it('reattaching moves the selection with the take', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		reattachDubbingTake('t1', 'p2');
		expect(doc().dubbing!.selectedTakeByPhrase).toEqual({ p2: 't1' });
	});

	it.each([
		[7, 4],
		[Number.NaN, 1],
		[-1, 0]
	])('take gain %s is stored as %s', (gain, expected) => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z'));
		setTakeGain('t1', gain);
		expect(doc().dubbing!.takes[0].gain).toBe(expected);
	});

	it('trimming a 1 s take from 0.98 s keeps 0.05 s', () => {
		addDubbingTake(take('t1', 'p1', '2026-01-01T00:00:00.000Z', 1));
		setTakeTrim('t1', 0.98, 0.3);
		expect(doc().dubbing!.takes[0]).toMatchObject({ trimStart: 0.95, trimEnd: 0 });
		setTakeTrim('t1', 0.2, 0.9);
		expect(doc().dubbing!.takes[0].trimEnd).toBeCloseTo(0.75);
	});
});
