// Stems and takes for the settings operations' tests.
import { afterEach, beforeEach } from 'vitest';
import { makeDoc, resetIds } from '../document/fixtures/builders';
import type { AudioStem, ProjectDocument, Take } from '../document/types';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { open } from './testing';

/** Each test starts on a fresh blank project with an IPC that answers null. */
export function freshProjectEachTest(): void {
	beforeEach(() => {
		resetIds();
		open(makeDoc());
		mockIPC(() => null);
	});
	afterEach(() => clearMocks());
}

export const stem = (id: string, kind: string, extra: Partial<AudioStem> = {}): AudioStem => ({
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

export const take = (id: string, phraseId: string, recordedAt: string, duration = 1): Take => ({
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

export function withStems(): ProjectDocument {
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
