import { describe, expect, it, vi } from 'vitest';
import { mockCalls, mockIPC } from '../testing/ipc-mock';
import { removeAudioStem, removeSeparatedStemsForSource, updateAudioMaster, updateAudioMix } from './audioOps';
import { freshProjectEachTest, stem, withStems } from './settingsFixtures';
import { doc, open } from './testing';

freshProjectEachTest();

describe('audio', () => {
	it('master gain is kept within 0..2', () => {
		updateAudioMaster({ gain: 3, muted: true });
		expect([doc().audio.masterGain, doc().audio.masterMuted]).toEqual([2, true]);
	});

	it('removing the separated stems of a source while the mix uses them empties the mix and deletes their files', async () => {
		open(withStems());
		mockIPC(() => null);
		expect(removeSeparatedStemsForSource('src')).toBe(true);
		expect(doc().audio.stems.map((s) => s.id)).toEqual(['orig']);
		expect(doc().audio.activeMix).toEqual({ entries: [] });
		await vi.waitFor(() => expect(mockCalls().length).toBe(2));
		expect(mockCalls()).toEqual([
			{ cmd: 'delete_stem_file', args: { projectId: 'project-1', stemId: 'inst' } },
			{ cmd: 'delete_stem_file', args: { projectId: 'project-1', stemId: 'voice' } }
		]);
	});

	it('with keepMix the mix is left as it was; a failed file deletion is ignored', async () => {
		open(withStems());
		mockIPC(() => {
			throw 'refused to delete outside project stems dir';
		});
		const mix = doc().audio.activeMix;
		removeSeparatedStemsForSource('src', { keepMix: true, except: ['voice'] });
		expect(doc().audio.stems.map((s) => s.id)).toEqual(['orig', 'voice']);
		expect(doc().audio.activeMix).toBe(mix);
		await vi.waitFor(() => expect(mockCalls().length).toBe(1));
	});

	it('a role-masked pair is rebuilt from another ready pair of the source', () => {
		const d = withStems();
		d.audio.stems.push(stem('inst2', 'instrumental', { sourceId: 'src2' }), stem('voice2', 'voice', { sourceId: 'src2' }));
		open(d);
		removeSeparatedStemsForSource('src');
		expect(doc().audio.activeMix!.entries.map((e) => e.source)).toEqual([
			{ kind: 'stem', stemId: 'inst2' },
			{ kind: 'stem', stemId: 'voice2' }
		]);
		expect(doc().audio.activeMix!.entries[1].roleMask).toEqual({ mutedRoleIds: ['r1'], overlap: 'cut' });
	});

	it('the original stem cannot be removed', () => {
		open(withStems());
		expect(removeAudioStem('orig')).toBe(false);
		expect(removeAudioStem('inst')).toBe(true);
	});

	it('the last role mask is remembered across mixes', () => {
		open(withStems());
		updateAudioMix({ entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }] });
		expect(doc().audio.lastRoleMask).toEqual({ mutedRoleIds: ['r1'], overlap: 'cut' });
	});
});
