import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc, phrase, trackAt, withAdaptation } from '../../document/fixtures/builders';
import { open } from '../../state/testing';
import { editorMode } from '../../state/project';
import { testing as settingsTesting } from '../../export/exportSettings';
import { chosenBandVersion } from '../../export/dialog/bandVersion';
import { readable } from 'svelte/store';

// The adaptation workspace: the version it shows (null: none open).
const workspace = vi.hoisted(() => ({ shown: null as string | null }));
vi.mock('../../adaptation/workspace/current', async (importOriginal) => ({
	...(await importOriginal<object>()),
	currentWorkspace: () => (workspace.shown ? { state: readable({ active: true, versionId: workspace.shown }) } : null)
}));
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async () => null),
	listen: vi.fn(async () => () => {})
}));
// The frame preview is replaced by a component that draws nothing and notes the band version
// it is given.
const frames = vi.hoisted(() => [] as Array<string | undefined>);
vi.mock('../../export/dialog/FramePreview.svelte', () => ({
	default: (_anchor: unknown, props: { bandVersion?: string }) => void frames.push(props.bandVersion)
}));
import PreviewWorkspace from './PreviewWorkspace.svelte';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 3; i++) {
		flushSync();
		await tick();
	}
};
beforeEach(() => {
	settingsTesting.reset();
	frames.length = 0;
	chosenBandVersion.set(null);
	const d = makeDoc({ tracks: [trackAt(0)], phrases: [phrase({ startTime: 1, endTime: 2, text: 'Bonjour' })] });
	open(withAdaptation(d));
	editorMode.set('preview');
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	workspace.shown = null;
	editorMode.set('edit');
});

async function render(props: Record<string, unknown> = {}) {
	app = mount(PreviewWorkspace, { target: document.body, props });
	await settle();
}
const space = () => {
	const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
	window.dispatchEvent(e);
	return e.defaultPrevented;
};

describe('preview workspace', () => {
	it.each([
		[true, true],
		[false, false]
	])('keeps the transport bar and answers its keys only when the keyboard is on (%s)', async (keyboardEnabled, handled) => {
		await render({ keyboardEnabled });
		expect(document.querySelector('[data-testid="transport"]')).not.toBeNull();
		expect(space()).toBe(handled);
	});

	it.each([
		['nothing chosen yet: the VO', null, null, 'source'],
		['the version the adaptation shows', null, 'v-en', 'v-en'],
		['the export dialog choice wins', { projectId: 'project-1', version: 'source' }, 'v-en', 'source'],
		['a choice made for another project is not taken', { projectId: 'other', version: 'v-en' }, null, 'source'],
		['a version that is gone', { projectId: 'project-1', version: 'v-gone' }, null, 'source']
	])('draws the band version: %s', async (_n, chosen, shown, expected) => {
		chosenBandVersion.set(chosen);
		workspace.shown = shown;
		await render();
		expect(frames.at(-1)).toBe(expected);
	});
});
