// An audio file into the project: the source and stem it adds, a project switch during the
// conversion, the removal of an imported source.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';

vi.mock('../ipc', () => ({ invoke: vi.fn(), emit: vi.fn(), listen: vi.fn(async () => () => {}) }));
vi.mock('../desktop/dialogs', () => ({ openFile: vi.fn(), saveFile: vi.fn() }));
vi.mock('../shell/notices', () => ({ showNotice: vi.fn() }));
import { invoke } from '../ipc';
import { openFile } from '../desktop/dialogs';
import { showNotice } from '../shell/notices';
import { doc, open } from '../state/testing';
import { importAudioFile, importDisplayName, removeImportedSource } from './audioImport';
import { separatedStemsCount } from './stemJobOps';
import { setAudioJobPorts, testing as portsTesting } from './ports';
import { playedSource, sharedVideoSourcePath } from '../playback/sharedVideoStores';
import { get } from 'svelte/store';

describe('importing an audio file', () => {
	beforeEach(() => {
		portsTesting.reset();
		vi.mocked(invoke).mockReset();
		vi.mocked(showNotice).mockReset();
		open(makeDoc({ id: 'proj' }));
	});
	afterEach(() => vi.restoreAllMocks());

	it.each([
		['/home/a/Musique/thème.mp3', 'thème.mp3'],
		['C:\\Sons\\ambiance.wav', 'ambiance.wav'],
		['/dossier/', 'Piste audio']
	])('names %s "%s"', (path, name) => expect(importDisplayName(path)).toBe(name));

	it('adds an imported source and its ready stem, then plays it and says so', async () => {
		// The project's video plays as a cached remux: the imported sound joins its renditions.
		const d = makeDoc({ id: 'proj' });
		d.video.source = { path: '/v/film.mkv', filename: 'film.mkv', duration: 3, fps: 25, dimensions: { width: 320, height: 240 } };
		open(d);
		sharedVideoSourcePath.set('/v/film.mkv');
		playedSource.set({ sourceKey: 'k1', kind: 'remux' });
		vi.mocked(openFile).mockResolvedValue('/sons/thème.mp3');
		vi.mocked(invoke).mockImplementation(async (cmd, args) =>
			cmd === 'proxy_add_stem_rendition' ? 'k2' : { filePath: `/stems/${(args as { stemId: string }).stemId}.wav`, channels: 1, sampleRate: 44100, duration: 3 }
		);
		let saved = 0;
		setAudioJobPorts({ saveProject: async () => void saved++ });
		await importAudioFile();
		const [source] = doc().audio.sources!.filter((s) => s.kind === 'imported');
		expect(source).toMatchObject({ kind: 'imported', name: 'thème.mp3', channels: 1, sampleRate: 44100, duration: 3 });
		const stem = doc().audio.stems!.find((s) => s.sourceId === source.id)!;
		expect(stem).toMatchObject({ kind: 'imported', isMuted: false, volume: 1, status: 'ready', filePath: source.filePath });
		expect(doc().audio.activeMix?.entries[0].source).toEqual({ kind: 'stem', stemId: stem.id });
		expect(vi.mocked(invoke).mock.calls).toContainEqual([
			'proxy_add_stem_rendition',
			{ args: { sourceKey: 'k1', sourcePath: '/v/film.mkv', stemId: stem.id, stemPath: stem.filePath, allStems: [{ stemId: stem.id, path: stem.filePath }] } }
		]);
		expect(get(playedSource)?.sourceKey).toBe('k2');
		playedSource.set(null);
		sharedVideoSourcePath.set('');
		expect(saved).toBe(1);
		expect(showNotice).toHaveBeenCalledWith('Piste audio importée : thème.mp3', 'info', 4000);

		await removeImportedSource(source.id);
		expect(doc().audio.sources!.some((s) => s.id === source.id)).toBe(false);
		expect(doc().audio.stems!.some((s) => s.id === stem.id)).toBe(false);
		expect(vi.mocked(invoke).mock.calls).toContainEqual(['delete_stem_file', { projectId: 'proj', stemId: stem.id }]);
	});

	it('deletes the converted file when another project opened meanwhile', async () => {
		vi.mocked(openFile).mockResolvedValue('/sons/voix.wav');
		vi.mocked(invoke).mockImplementation(async (cmd, args) => {
			if (cmd === 'import_audio_track') {
				open(makeDoc({ id: 'other' }));
				return { filePath: '/stems/x.wav', channels: 2, sampleRate: 48000, duration: 1 };
			}
			return null;
		});
		await importAudioFile();
		expect(doc().audio.sources ?? []).toHaveLength(0);
		const stemId = (vi.mocked(invoke).mock.calls[0][1] as { stemId: string }).stemId;
		expect(vi.mocked(invoke).mock.calls).toContainEqual(['delete_stem_file', { projectId: 'proj', stemId }]);
		expect(showNotice).toHaveBeenCalledWith('Import de « voix.wav » annulé : un autre projet a été ouvert pendant sa conversion.', 'info', 6000);
	});

	it('shows the back end’s refusal and adds nothing', async () => {
		vi.mocked(openFile).mockResolvedValue('/sons/abimé.flac');
		vi.mocked(invoke).mockRejectedValue('Invalid data found when processing input');
		await importAudioFile();
		expect(showNotice).toHaveBeenCalledWith('Import audio impossible : Invalid data found when processing input', 'error', 6000);
		expect(doc().audio.stems ?? []).toHaveLength(0);
	});

	it('counts the separated stems of the embedded source only', () => {
		const d = makeDoc({ id: 'proj' });
		const stem = (id: string, sourceId: string, kind: string) => ({ id, sourceId, kind, filePath: '', isMuted: false, isSolo: false, volume: 1, status: 'ready' });
		d.audio = {
			...d.audio,
			sources: [{ id: 'v', kind: 'video-embedded', name: 'v', channels: 2, sampleRate: 48000, duration: 1 }, { id: 'i', kind: 'imported', name: 'i', channels: 2, sampleRate: 48000, duration: 1 }],
			stems: [stem('o', 'v', 'original'), stem('c', 'v', 'center-cut'), stem('m', 'v', 'instrumental'), stem('x', 'i', 'imported')]
		};
		open(d);
		expect(separatedStemsCount('proj')).toBe(2);
		expect(separatedStemsCount('someone-else')).toBe(0);
	});
});
