import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import { makeDoc, phrase } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { initialDubbingState, type DubbingEngine, type DubbingStateView } from './engine';
import { showDubbingPlayback } from './playback';

function engineWith(state: ReturnType<typeof writable<DubbingStateView>>): DubbingEngine {
	return {
		state,
		takeCache: { revision: 0 },
		ensureTakeDecoded: () => {},
		audioContext: async () => null
	} as unknown as DubbingEngine;
}

describe('the workspace and the native player', () => {
	it('hands the muted takes and the recorded window to the native mix, and clears them when it goes', () => {
		const doc: ProjectDocument = makeDoc({ id: 'p1', phrases: [phrase({ id: 'ph1', startTime: 10, endTime: 12 })] });
		const project = writable<ProjectDocument | null>(doc);
		const state = writable<DubbingStateView>({ ...initialDubbingState(), mutedTakeIds: ['t1'] });
		const sent: unknown[] = [];
		const flags: boolean[] = [];
		const stop = showDubbingPlayback({
			engine: () => engineWith(state),
			project,
			video: writable(null),
			native: writable({ active: true }),
			setDubbingFlag: (on) => flags.push(on),
			setNativeTakesContext: (ctx) => sent.push(ctx),
			rolls: () => ({ pre: 2, post: 1 }),
			setMix: () => {}
		});
		expect(sent).toEqual([{ mutedTakeIds: ['t1'], recording: null }]);
		state.update((s) => ({ ...s, isRecording: true, recordingPhraseId: 'ph1' }));
		expect(sent[sent.length - 1]).toEqual({ mutedTakeIds: ['t1'], recording: { start: 8, end: 13 } });
		const count = sent.length;
		project.set({ ...doc });
		expect(sent).toHaveLength(count);
		stop();
		expect(sent[sent.length - 1]).toEqual({ mutedTakeIds: [], recording: null });
		expect(flags).toEqual([true, false]);
	});
});
