// What playback and the export settings do when the editor shows another project
// or closes, as the running app wires them.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { runProjectResets } from '../state/projectResets';
import { getProjectRange, testing as exportSettingsTesting } from '../export/exportSettings';
import { proxySuggestion } from '../playback/proxyService';
import { videoLoader } from '../playback/videoLoader';
import { MemoryFs } from '../testing/memoryFs';
import { connectModules } from './connectModules';
import { recordingState } from '../dubbing/recording';

const project = (id: string, source: string | null, timeline: Record<string, unknown> = {}): ProjectDocument => {
	const d = makeDoc({ id });
	if (source) d.video = { ...d.video, source: { path: source } } as ProjectDocument['video'];
	Object.assign(d.timeline, timeline);
	return d;
};

beforeAll(() => {
	exportSettingsTesting.replaceServices({ fs: new MemoryFs(['/data']), appDataDir: async () => '/data' });
	connectModules();
});
afterEach(() => {
	vi.restoreAllMocks();
	exportSettingsTesting.reset();
});

describe('another project shown, or the editor closed', () => {
	it.each([
		['a project keeps only a proxy job of its own source', project('p2', '/v/b.mkv'), '/v/b.mkv'],
		['a project without video keeps none', project('p2', null), null],
		['the editor closing keeps none', null, null]
	])('%s', (_name, shown, kept) => {
		const leave = vi.spyOn(videoLoader, 'leaveProject').mockResolvedValue();
		runProjectResets(shown);
		expect(leave.mock.calls).toEqual([[kept]]);
	});

	it('the proxy suggestion starts over: shown, made or dismissed in the previous project', () => {
		vi.spyOn(videoLoader, 'leaveProject').mockResolvedValue();
		proxySuggestion.set({ playbackFps: 12, visible: true, dismissed: true, alreadySuggested: true });
		runProjectResets(project('p2', '/v/b.mkv'));
		expect(get(proxySuggestion)).toEqual({ playbackFps: null, visible: false, dismissed: false, alreadySuggested: false });
	});

	it.each([
		['another project', project('p2', null)],
		['the editor closing', null]
	])("%s starts the take recorder over: no role, no muted or unwritten takes", (_name, shown) => {
		vi.spyOn(videoLoader, 'leaveProject').mockResolvedValue();
		recordingState.update((s) => ({
			...s,
			roleId: 'r1',
			cursorIndex: 4,
			mode: 'continuous',
			micError: 'x',
			mutedTakeIds: ['t1'],
			pendingRetry: [{ phraseId: 'a', roleId: 'r1', samples: new Float32Array(1), sampleRate: 48_000, anchorTime: 0, source: 'adr', trimStart: 0, trimEnd: 0, projectId: 'p1' }]
		}));
		runProjectResets(shown);
		expect(get(recordingState)).toMatchObject({ roleId: null, cursorIndex: 0, mode: 'adr', micError: null, mutedTakeIds: [], pendingRetry: [], isRecording: false });
	});

	it("an old document's in and out points become its export range, and the document keeps them", () => {
		vi.spyOn(videoLoader, 'leaveProject').mockResolvedValue();
		const doc = project('p3', null, { inPoint: 4, outPoint: 9, totalDuration: 60 });
		runProjectResets(doc);
		expect(getProjectRange('p3')).toEqual({ startSec: 4, endSec: 9 });
		expect(doc.timeline).toMatchObject({ inPoint: 4, outPoint: 9 });
	});
});
