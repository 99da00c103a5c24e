import { describe, expect, it } from 'vitest';
import { bitrateText, estimateAudioBytes, estimateDubVideoKbps, estimateVideoBytes, parseVideoBitrate, sizeText } from './estimates';
import { estimateDubVideoKbps as fromIndex } from '../index';
import type { DubJob } from './types';

describe('estimates', () => {
	it.each([
		[1920, 1080, 25, 'high', 'h264', 7776],
		[1920, 1080, 25, 'high', 'hevc', 5184],
		[640, 360, 25, 'low', 'h264', 2000],
		[3840, 2160, 0, 'ultra', 'h264', 1659]
	] as const)('%i×%i at %i i/s, %s %s: %i kbps', (w, h, fps, q, codec, kbps) => {
		expect(estimateDubVideoKbps(w, h, fps, q, codec)).toBe(Math.max(2000, kbps));
	});

	it('is the one the package entry exports', () => expect(fromIndex).toBe(estimateDubVideoKbps));

	it.each([
		[7776, '7,8 Mbit/s', 'rate'],
		[850, '850 kbit/s', 'rate'],
		[2_500_000_000, '≈ 2,5 Go', 'size'],
		[350_400_000, '≈ 350 Mo', 'size'],
		[120, '≈ 1 Ko', 'size']
	] as const)('%d reads %s', (n, text, kind) => {
		expect((kind === 'size' ? sizeText : bitrateText)(n)).toBe(text);
	});

	it('video size: a copy shares the source by duration, else the bitrate; sound added unless none', () => {
		const options = { videoAudio: 'mix' as const, audioBitrateKbps: 256 as const };
		expect(estimateVideoBytes({ options, codec: 'copy', videoKbps: 0, durationSec: 30, sourceBytes: 1e9, sourceDurationSec: 60 })).toBe(5e8 + 32_000 * 30);
		expect(estimateVideoBytes({ options, codec: 'copy', videoKbps: 0, durationSec: 30, sourceBytes: null, sourceDurationSec: 60 })).toBeNull();
		expect(estimateVideoBytes({ options: { ...options, videoAudio: 'none' }, codec: 'h264', videoKbps: 8000, durationSec: 10, sourceBytes: null, sourceDurationSec: 60 })).toBe(1e7);
	});

	it('audio size: WAV by samples plus each header, MP3 by its rate', () => {
		const jobs = [{ config: { durationSec: 10 } }, { config: { durationSec: 5 } }] as DubJob[];
		expect(estimateAudioBytes(jobs, { audioFormat: 'wav', bitDepth: 24, mp3BitrateKbps: 320 })).toBe(48_000 * 2 * 3 * 15 + 88);
		expect(estimateAudioBytes(jobs, { audioFormat: 'bwf', bitDepth: 16, mp3BitrateKbps: 320 })).toBe(48_000 * 2 * 2 * 15 + 1400);
		expect(estimateAudioBytes(jobs, { audioFormat: 'mp3', bitDepth: 16, mp3BitrateKbps: 128 })).toBe(16_000 * 15);
	});

	it.each([
		['', null],
		['abc', null],
		['-5', null],
		['50', 200],
		['7776,4', 7776],
		['900000', 200_000]
	])('typed bitrate %j gives %j', (text, v) => expect(parseVideoBitrate(text)).toBe(v));
});
