import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc } from '../../document/fixtures/builders';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import { updateProjectMetadata, updateTimelineSettings, updateVideoSettings } from '../../state/projectSettingsOps';
import { chosenSource } from '../projectVideo';
import { open } from '../../state/testing';
import VideoPanel from './VideoPanel.svelte';

let app: ReturnType<typeof mount> | null = null;
const posterAsks = () => mockCalls().filter((c) => c.cmd === 'get_or_generate_thumbnail').length;
const settled = async () => {
	flushSync();
	await new Promise((resolve) => setTimeout(resolve, 0));
	flushSync();
};

beforeEach(() => {
	mockIPC((cmd) => {
		if (cmd === 'get_or_generate_thumbnail') return '/cache/thumb.jpg';
		if (cmd === 'get_media_server_url') return 'http://127.0.0.1:1/s';
		return null;
	});
	const doc = makeDoc();
	doc.video.source = chosenSource('/v/a.mp4', null);
	open(doc);
	app = mount(VideoPanel, { target: document.body });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	clearMocks();
});

describe('the poster under the loading veil', () => {
	test('is asked for once per project, thumbnail setting and video, not at every edit', async () => {
		await settled();
		expect(posterAsks()).toBe(1);
		// What an import writes after its load, and an edit of the document.
		updateVideoSettings({ videoInfo: { durationSec: 4 } as never });
		updateTimelineSettings({ totalDuration: 4 });
		updateProjectMetadata({ name: 'Autre nom' });
		await settled();
		expect(posterAsks()).toBe(1);
		updateProjectMetadata({ thumbnail: { source: 'frame', frameTime: 2 } });
		await settled();
		expect(posterAsks()).toBe(2);
		updateVideoSettings({ source: chosenSource('/v/b.mp4', null) });
		await settled();
		expect(posterAsks()).toBe(3);
	});
});
