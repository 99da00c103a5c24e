// The take file's bytes, read back by FFprobe, and the pure cuts of a recording.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { encodeTakeWav, splitContinuousTake } from '../index';
import { SamplePages } from './micRecorder';
import { removeStalls } from './stalls';
import { takeFileBody, takeFileParts } from './takeFiles';
import { samplesWithRoom } from './wav';

const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const u32 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >>> 24) & 255];
const u16 = (n: number) => [n & 255, (n >> 8) & 255];

describe('the take WAV file', () => {
	const samples = new Float32Array([0, 0.5, -0.5, 1, -1, 0.25]);

	it('has the 56-byte float mono header, byte for byte, then the samples', () => {
		const bytes = encodeTakeWav(samples, 48_000);
		const header = [
			...ascii('RIFF'), ...u32(48 + 24), ...ascii('WAVE'),
			...ascii('fmt '), ...u32(16), ...u16(3), ...u16(1), ...u32(48_000), ...u32(192_000), ...u16(4), ...u16(32),
			...ascii('fact'), ...u32(4), ...u32(6),
			...ascii('data'), ...u32(24)
		];
		expect([...bytes.subarray(0, 56)]).toEqual(header);
		expect([...new Float32Array(bytes.slice(56).buffer)]).toEqual([...samples]);
	});

	it('is read by FFprobe as 32-bit float mono at 48 kHz with every sample', () => {
		const dir = mkdtempSync(join(tmpdir(), 'velmaris-take-'));
		try {
			const file = join(dir, 'take.wav');
			const second = new Float32Array(48_000).map((_, i) => Math.sin(i / 10) * 0.5);
			writeFileSync(file, encodeTakeWav(second, 48_000));
			const out = JSON.parse(
				execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-count_packets', '-of', 'json', file], { encoding: 'utf8' })
			);
			expect(out.streams[0]).toMatchObject({ codec_name: 'pcm_f32le', sample_rate: '48000', channels: 1, duration_ts: 48_000 });
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	});

	const captured = samplesWithRoom(1_000_000);
	for (let i = 0; i < captured.length; i++) captured[i] = i;
	it.each([
		['a short take', samples, false],
		['a captured take, sent from its own buffer', captured, true],
		['a part of a captured take', captured.subarray(10, 5000), false]
	])('%s goes up as the header line, then the file', async (_name, take, inPlace) => {
		const body = takeFileBody('p1', 't1', take, 48_000);
		expect(body.buffer === take.buffer).toBe(inPlace);
		const bytes = Buffer.from(body);
		const line = '{"projectId":"p1","takeId":"t1"}\n';
		expect(bytes.subarray(0, line.length).toString('utf8')).toBe(line);
		expect(bytes.subarray(line.length).equals(Buffer.from(encodeTakeWav(take, 48_000)))).toBe(true);
	});
});

describe('a captured take sent from its pages', () => {
	// 25 s at 10 Hz in pages of 32 samples, fed as the worklet's 128-sample blocks cut across them.
	const rate = 10;
	const recording = new Float32Array(250).map((_, i) => i + 0.5);
	const captured = () => {
		const pages = new SamplePages(32);
		for (let at = 0; at < recording.length; at += 128) pages.append(recording.subarray(at, at + 128));
		return pages.take();
	};
	interface Part {
		header: Record<string, unknown>;
		payload: Uint8Array;
		inPlace: boolean;
	}
	const sent = (parts: Iterable<Uint8Array>): Part[] =>
		[...parts].map((body) => {
			const nl = body.indexOf(10);
			return { header: JSON.parse(new TextDecoder().decode(body.subarray(0, nl))), payload: body.slice(nl + 1), inPlace: body.byteOffset > 0 };
		});
	const joined = (parts: Part[]) => Buffer.concat(parts.map((p) => p.payload));

	it('goes up in parts whose bytes are the file the one-buffer encoder writes, each take of a split its own', () => {
		const samples = captured();
		expect(samples.length).toBe(250);
		// Phrases whose bounds fall inside pages, overlapping in the file through their rolls.
		const phrases = [
			{ id: 'a', startTime: 2.05, endTime: 6.95 },
			{ id: 'b', startTime: 7.4, endTime: 13.3 },
			{ id: 'c', startTime: 14, endTime: 22.2 }
		];
		const segments = splitContinuousTake(samples, rate, 0, phrases, 1, 1);
		const arrays = splitContinuousTake(recording, rate, 0, phrases, 1, 1);
		expect(segments.map((s) => [s.phraseId, s.start, s.samples.length, s.trimStart, s.trimEnd])).toEqual(
			arrays.map((s) => [s.phraseId, s.start, s.samples.length, s.trimStart, s.trimEnd])
		);
		segments.forEach((segment, i) => {
			const parts = sent(takeFileParts('p1', `t${i}`, segment.samples, rate, 40));
			expect(parts.length).toBeGreaterThan(1);
			expect(joined(parts).equals(Buffer.from(encodeTakeWav(arrays[i].samples, rate)))).toBe(true);
			// Each part says where it goes in the file and whether more follow; none is larger than a part.
			let offset = 0;
			parts.forEach((p, k) => {
				expect(p.header).toEqual({ projectId: 'p1', takeId: `t${i}`, offset, more: k < parts.length - 1 });
				expect(p.payload.length).toBeLessThanOrEqual((k === 0 ? 56 : 0) + 40 * 4);
				offset += p.payload.length;
			});
		});
	});

	it('sends whole pages from their own buffers and a take that fits in one part as one body', () => {
		const parts = sent(takeFileParts('p1', 't1', captured(), rate, 32));
		expect(joined(parts).equals(Buffer.from(encodeTakeWav(recording, rate)))).toBe(true);
		expect(parts.map((p) => p.inPlace)).toEqual([true, true, true, true, true, true, true, true]);
		// A stall cut inside a page: the pieces around it are gathered into parts.
		const { samples: kept } = removeStalls(captured(), rate, 0, [{ start: 1000, end: 4500 }]);
		const cut = Float32Array.from([...recording.subarray(0, 10), ...recording.subarray(45)]);
		expect(joined(sent(takeFileParts('p1', 't2', kept, rate, 32))).equals(Buffer.from(encodeTakeWav(cut, rate)))).toBe(true);
		const one = sent(takeFileParts('p1', 't3', captured().subarray(3, 30), rate, 32));
		expect(one.map((p) => p.header)).toEqual([{ projectId: 'p1', takeId: 't3' }]);
		expect(Buffer.from(one[0].payload).equals(Buffer.from(encodeTakeWav(recording.subarray(3, 30), rate)))).toBe(true);
	});

	// Should the app stop before the file is in place, the back end keeps what places the take.
	it('the first part alone carries where the take goes', () => {
		const placement = { phraseId: 'ph1', roleId: 'r1', anchorTime: 3.25, source: 'adr' as const, trimStart: 0, trimEnd: 0.5, recordedAt: '2026-12-17T12:00:00.000Z' };
		const parts = sent(takeFileParts('p1', 't1', captured(), rate, 32, placement));
		expect(parts.map((p) => p.header.take ?? null)).toEqual([placement, ...Array(parts.length - 1).fill(null)]);
		expect(joined(parts).equals(Buffer.from(encodeTakeWav(recording, rate)))).toBe(true);
		const one = sent(takeFileParts('p1', 't2', captured().subarray(3, 30), rate, 32, placement));
		expect(one.map((p) => p.header)).toEqual([{ projectId: 'p1', takeId: 't2', take: placement }]);
	});
});

describe('cutting a continuous recording', () => {
	const rate = 10;
	const rec = new Float32Array(200).map((_, i) => i); // 20 s from J = 5

	it.each([
		['a phrase ending before the recording gives no take', [{ id: 'x', startTime: 0, endTime: 2 }], []],
		['a lone phrase has no trims', [{ id: 'a', startTime: 10, endTime: 12 }], [['a', 9, 40, 0, 0]]],
		[
			'neighbours meet halfway, never inside a phrase',
			[
				{ id: 'a', startTime: 10, endTime: 12 },
				{ id: 'b', startTime: 12.5, endTime: 14 }
			],
			// a: 9–13 and b: 11.5–15 overlap in the file; both are heard up to or from 12.25
			[['a', 9, 40, 0, 0.75], ['b', 11.5, 35, 0.75, 0]]
		]
	])('%s', (_name, phrases, expected) => {
		const segments = splitContinuousTake(rec, rate, 5, phrases, 1, 1);
		expect(segments.map((s) => [s.phraseId, s.start, s.samples.length, s.trimStart, s.trimEnd])).toEqual(expected);
		for (const s of segments) expect(s.samples[0]).toBe(Math.round((s.start - 5) * rate));
	});

	it('merges touching and overlapping stalls and cuts them once', () => {
		const samples = new Float32Array(100).map((_, i) => i);
		const { samples: kept, removedSec } = removeStalls(samples, 10, 1000, [
			{ start: 2000, end: 3000 },
			{ start: 2500, end: 4000 },
			{ start: 4000, end: 4500 },
			{ start: 8000, end: 8000 },
			{ start: 9500, end: 20_000 }
		]);
		// Samples 10–35 (three stalls, one range) and 85 to the end (clamped); the empty one cuts nothing.
		expect(removedSec).toBeCloseTo(4, 9);
		expect([...kept.subarray(8, 12)]).toEqual([8, 9, 35, 36]);
		expect(kept.length).toBe(60);
		expect(removeStalls(samples, 10, null, [{ start: 0, end: 5000 }]).removedSec).toBe(0);
	});
});
