// A band too wide for one FFmpeg frame, forced to three chunks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks } from '../../testing/ipc-mock';
import { installBackend, options } from './engineHarness';
import { testing as portsTesting } from './fonts';
import { exportProject } from './testProject';
import { chunkFrames, runVideoExport } from './videoExport';

vi.mock('./geometry', async (original) => ({ ...(await original<typeof import('./geometry')>()), chunkCountFor: () => 3 }));

beforeEach(() => portsTesting.replaceFontsReady(() => Promise.resolve()));
afterEach(() => {
	clearMocks();
	portsTesting.reset();
});

describe('chunked export', () => {
	it.each([
		[250, 3],
		[1, 3],
		[1001, 7]
	])('cuts %i frames into %i chunks that add up and continue', (F, n) => {
		let next = 0;
		let sum = 0;
		for (let i = 0; i < n; i++) {
			const { from, to } = chunkFrames(F, n, i);
			expect(from).toBe(next);
			next = to;
			sum += to - from;
		}
		expect(sum).toBe(F);
	});

	it('renders three runs whose frames continue, joins them once and removes the chunk folder', async () => {
		const b = installBackend();
		const frames: number[] = [];
		const finalizing: boolean[] = [];
		// 10.01 s at 25 i/s: 251 frames, not a multiple of three.
		const result = await runVideoExport(
			options(exportProject(), {
				exportMode: 'range',
				inPoint: 5,
				outPoint: 15.01,
				onProgress: (f) => frames.push(f),
				onFinalizing: (v) => finalizing.push(v)
			})
		);
		const configs = b.configs();
		expect(configs.map((c) => c.totalFrames)).toEqual([83, 84, 84]);
		expect(configs.map((c) => c.inPoint)).toEqual([5, 5 + 83 / 25, 5 + 167 / 25]);
		expect(configs.map((c) => c.outputPath)).toEqual(['/tmp/velmaris-chunks-1/chunk_000.mp4', '/tmp/velmaris-chunks-1/chunk_001.mp4', '/tmp/velmaris-chunks-1/chunk_002.mp4']);
		expect(frames).toEqual([0, 83, 167, 251]);
		expect(b.calls('concat_video_chunks').map((c) => c.args)).toEqual([
			{ chunkPaths: configs.map((c) => c.outputPath), outputPath: '/out/mon-film-plage.mp4' }
		]);
		expect(b.calls('cleanup_chunk_dir').map((c) => c.args.dir)).toEqual(['/tmp/velmaris-chunks-1']);
		expect(finalizing).toEqual([true, false]);
		expect(result.files.map((f) => f.path)).toEqual(['/out/mon-film-plage.mp4']);
	});

	it('removes the chunk folder after a failed chunk', async () => {
		const b = installBackend({
			run: (n) => {
				if (n === 1) throw 'Encodeur perdu';
			}
		});
		await expect(runVideoExport(options(exportProject()))).rejects.toBe('Encodeur perdu');
		expect(b.calls('cleanup_chunk_dir')).toHaveLength(1);
		expect(b.calls('concat_video_chunks')).toHaveLength(0);
	});

	it('stops a join on cancel: cancel_video_export reaches it and the file is not counted', async () => {
		let cancel = false;
		let cancelled!: () => void;
		const cancelReached = new Promise<void>((resolve) => (cancelled = resolve));
		const b = installBackend({
			concat: async () => {
				cancel = true;
				await cancelReached;
				throw 'cancelled';
			}
		});
		const done = runVideoExport(options(exportProject(), { cancelled: () => cancel }));
		const poll = setInterval(() => b.calls('cancel_video_export').length > 0 && cancelled(), 5);
		const result = await done;
		clearInterval(poll);
		expect(result.files).toEqual([]);
		expect(b.calls('cleanup_chunk_dir')).toHaveLength(1);
	});
});
