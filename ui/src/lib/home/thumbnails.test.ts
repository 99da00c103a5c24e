import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { initialsOf, isProtectedPath, thumbnailHue, thumbnailSrcCache } from './thumbnails';
import { bumpThumbnailRefresh, testing as homePortsTesting } from './ports';
import ProjectThumbnail from './components/ProjectThumbnail.svelte';

describe('thumbnail placeholder and folders', () => {
	it.each([
		['   ', '?'],
		['Le Roi lion', 'LR'],
		['épisode', 'ÉP'],
		['a', 'A']
	])('initials of %j are %s', (name, text) => expect(initialsOf(name)).toBe(text));

	it('gives a stable hue within a circle', () => {
		expect(thumbnailHue('Le Roi lion')).toBe(thumbnailHue('Le Roi lion'));
		for (const n of ['', 'x', 'a very long project name with accents éèà']) {
			expect(thumbnailHue(n)).toBeGreaterThanOrEqual(0);
			expect(thumbnailHue(n)).toBeLessThan(360);
		}
	});

	it.each([
		['/Users/a/Documents/v.mp4', 'other', false],
		['/Users/a/Documents/v.mp4', 'macos', true],
		['/Volumes/Disk/v.mp4', 'macos', true],
		['/Volumes', 'macos', true],
		['/Users/a/DocumentsX/v.mp4', 'macos', false],
		['/Users/a/Library/Mobile Documents/v.mp4', 'macos', true],
		['/Users/a/Movies/v.mp4', 'macos', false]
	])('%s on %s is protected: %s', (path, platform, expected) => expect(isProtectedPath(path, '/Users/a/', platform)).toBe(expected));
});

describe('ProjectThumbnail', () => {
	let calls: Record<string, unknown>[];
	beforeEach(() => {
		homePortsTesting.reset();
		thumbnailSrcCache.clear();
		calls = [];
		homePortsTesting.setPorts({ media: { mediaUrlForPath: async (p: string) => `http://media${p}` } });
		mockIPC((cmd, args) => {
			if (cmd === 'plugin:path|resolve_directory') return '/home/u';
			if (cmd !== 'get_or_generate_thumbnail') return null;
			calls.push(args);
			if (!args.videoPath) throw 'no thumbnail: not cached';
			return `/cache/${args.projectId}.jpg`;
		});
	});
	afterEach(() => clearMocks());

	const settle = async () => {
		for (let i = 0; i < 10; i++) {
			await new Promise((r) => setTimeout(r, 0));
			flushSync();
		}
	};

	it('asks the back end once per video path and refresh count, and shows "Audio seul" without a video', async () => {
		const target = document.createElement('div');
		const a = mount(ProjectThumbnail, { target, props: { videoPath: '/v/a.mp4', projectId: 'p1', projectName: 'Alpha' } });
		await settle();
		expect(target.querySelector('img')?.getAttribute('src')).toBe('http://media/cache/p1.jpg?v=0');
		unmount(a);
		const b = mount(ProjectThumbnail, { target, props: { videoPath: '/v/a.mp4', projectId: 'p1', projectName: 'Alpha' } });
		await settle();
		expect(calls).toHaveLength(1);
		bumpThumbnailRefresh('p1');
		await tick();
		await settle();
		expect(calls).toHaveLength(2);
		expect(target.querySelector('img')?.getAttribute('src')).toBe('http://media/cache/p1.jpg?v=1');
		unmount(b);
		const c = mount(ProjectThumbnail, { target, props: { videoPath: '', projectId: 'p2', projectName: 'Bravo Charlie' } });
		await settle();
		expect(calls[2]).toEqual({ videoPath: '', projectId: 'p2', cachedOnly: true });
		expect(target.textContent).toContain('BC');
		expect(target.textContent).toContain('Audio seul');
		unmount(c);
	});
});
