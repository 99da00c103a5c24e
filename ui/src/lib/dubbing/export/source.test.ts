import { describe, expect, it } from 'vitest';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import type { AudioStem, ProjectDocument, Take } from '../../document/types';
import { loadDubExportSource, SOURCE_ERRORS } from './source';
import type { DubExportSource } from './types';

const take = (id: string, phraseId: string, roleId: string, recordedAt: string, more: Partial<Take> = {}): Take => ({
	id, phraseId, roleId, filePath: `/rec/${id}.wav`, anchorTime: 1, offset: 0, duration: 2, gain: 1, recordedAt, source: 'adr', ...more
});

function doc(): ProjectDocument {
	const d = makeDoc({
		roles: [role({ id: 'a', name: 'Jean' }), role({ id: 'b', name: 'Marie' }), role({ id: 'c', name: 'Sans prise' })],
		// Listed out of time order: numbers follow the start times.
		phrases: [phrase({ id: 'late', roleId: 'a', startTime: 20, endTime: 21 }), phrase({ id: 'early', roleId: 'b', startTime: 3, endTime: 4 })]
	});
	d.metadata.name = 'Le Film';
	d.timeline.startTimecodeOffset = 36_000;
	d.video.source = { path: '/films/f.mp4', filename: 'f.mp4', duration: 90, fps: 0, dimensions: { width: 0, height: 0 } };
	d.audio.stems = [{ id: 's', sourceId: 'x', kind: 'instrumental', filePath: '/stems/me.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' } as AudioStem];
	d.dubbing = {
		takes: [
			take('l2', 'late', 'a', '2026-03-01T10:05:00Z'),
			take('l1', 'late', 'a', '2026-03-01T10:01:00Z'),
			take('e1', 'early', 'b', '2026-03-01T10:02:00Z'),
			take('g1', 'early', 'gone', '2026-03-01T10:03:00Z')
		],
		selectedTakeByPhrase: { late: 'l2', early: 'e1', missing: 'nope' },
		latencyOffset: 0,
		mixBase: 'me',
		roleMix: { b: { gain: 1, muted: true, solo: false, pan: 0 } }
	};
	return d;
}

const load = (d: ProjectDocument, size: () => Promise<number | null> = async () => 1234) => loadDubExportSource(d, { fileSize: size });

describe('the export source', () => {
	it('numbers takes by phrase start and recording time, counts the roles, falls back on unknown facts', async () => {
		const s = (await load(doc())) as DubExportSource;
		expect(s).toMatchObject({ sourcePath: '/films/f.mp4', durationSec: 90, width: 1920, height: 1080, fps: 25, baseStemPath: '/stems/me.wav', startTimecodeSec: 36_000, projectName: 'Le Film', sourceBytes: 1234 });
		expect(s.allTakes.map((t) => [t.id, t.phraseNo, t.takeNo])).toEqual([['l2', 2, 2], ['l1', 2, 1], ['e1', 1, 1], ['g1', 1, 2]]);
		// Marie is muted: her circled take stays out of the mix; the dangling choice is ignored.
		expect(s.takes.map((t) => t.id)).toEqual(['l2']);
		expect(s.roles).toEqual([
			{ id: 'a', name: 'Jean', takeCount: 1, allTakeCount: 2 },
			{ id: 'b', name: 'Marie', takeCount: 0, allTakeCount: 1 },
			{ id: 'gone', name: 'Rôle supprimé', takeCount: 0, allTakeCount: 1 }
		]);
	});

	it('has no M&E base over the original version, and no size when the file cannot be read', async () => {
		const d = doc();
		d.dubbing!.mixBase = 'vo';
		const s = (await load(d, () => Promise.reject(new Error('EACCES')))) as DubExportSource;
		expect([s.baseStemPath, s.sourceBytes]).toEqual([null, null]);
	});

	it.each([
		['no video', (d: ProjectDocument): void => void (d.video.source = undefined), SOURCE_ERRORS.noVideo],
		['no take at all', (d: ProjectDocument): void => void (d.dubbing = undefined), SOURCE_ERRORS.noTakes]
	])('refuses a project with %s', async (_name, change, error) => {
		const d = doc();
		change(d);
		expect(await load(d)).toEqual({ error });
	});
});
