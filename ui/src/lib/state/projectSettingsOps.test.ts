import { describe, expect, it, vi } from 'vitest';
import { bookmark, loop, makeDoc, phrase, withAdaptation } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { setStorePorts } from './ports';
import {
	cyclePlaybackSpeedDown,
	cyclePlaybackSpeedUp,
	initVideoEmbeddedSource,
	resetPlaybackSpeed,
	updateTimelineSettings,
	updateVideoSettings
} from './projectSettingsOps';
import { movePhrase, undo } from './projectStore';
import { freshProjectEachTest } from './settingsFixtures';
import { dirty, doc, open } from './testing';

freshProjectEachTest();

describe('video settings', () => {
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

describe('the embedded sound of the video', () => {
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
