// "Enregistrer sur le disque" of a stem: the proposed name, the missing-file notice, and the copy
// asked of the host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import { loadProject } from '../state/project';

vi.mock('../ipc', () => ({ invoke: vi.fn() }));
vi.mock('../desktop/dialogs', () => ({ openFile: vi.fn(), saveFile: vi.fn() }));
vi.mock('../shell/notices', () => ({ showNotice: vi.fn() }));
import { invoke } from '../ipc';
import { saveFile } from '../desktop/dialogs';
import { showNotice } from '../shell/notices';
import { saveStemToDisk, STEM_FILE_MISSING, stemSaveName } from './audioTabActions';
import { setWaveformSourcePorts, waveformSourcePorts } from './waveformSource';

describe('the proposed name of a saved stem', () => {
	it.each([
		['Épisode 3', 'voice', 'Épisode 3 - Voix.wav'],
		['Épisode 3', 'center-cut', 'Épisode 3 - Sans voix (canal central).wav'],
		['Épisode 3', 'instrumental', 'Épisode 3 - M&E.wav'],
		['', 'voice', 'piste - Voix.wav'],
		['  ', 'instrumental', 'piste - M&E.wav'],
		['S01/E02', 'voice', 'S01-E02 - Voix.wav']
	])('%s, %s → %s', (name, kind, expected) => {
		expect(stemSaveName(name, kind)).toBe(expected);
	});
});

describe('saving a stem', () => {
	const saved = { ...waveformSourcePorts };
	let files: string[] = [];
	beforeEach(() => {
		vi.mocked(invoke).mockReset();
		vi.mocked(saveFile).mockReset();
		vi.mocked(showNotice).mockReset();
		vi.spyOn(console, 'error').mockImplementation(() => {});
		setWaveformSourcePorts({ exists: async (p) => files.includes(p), appDataDir: async () => '/data' });
		const doc = makeDoc({ id: 'proj' });
		doc.metadata.name = 'Épisode 3';
		doc.audio.stems = [{ id: 'v', sourceId: 'src', kind: 'voice', filePath: '/old/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' } as never];
		loadProject(doc);
	});
	afterEach(() => {
		setWaveformSourcePorts(saved);
		vi.restoreAllMocks();
	});

	it('a stem moved into the stem folder is copied from there to the chosen file', async () => {
		files = ['/data/media/stems/proj/voice.wav'];
		vi.mocked(saveFile).mockResolvedValue('/home/u/Épisode 3 - Voix.wav');
		await saveStemToDisk('v');
		expect(vi.mocked(saveFile).mock.calls[0][0]).toMatchObject({ defaultPath: 'Épisode 3 - Voix.wav', filters: [{ name: 'Audio WAV', extensions: ['wav'] }] });
		expect(invoke).toHaveBeenCalledWith('plugin:fs|copy_file', { fromPath: '/data/media/stems/proj/voice.wav', toPath: '/home/u/Épisode 3 - Voix.wav' });
		expect(showNotice).not.toHaveBeenCalled();
	});

	it('a stem found nowhere says so and asks nothing', async () => {
		files = [];
		await saveStemToDisk('v');
		expect(saveFile).not.toHaveBeenCalled();
		expect(showNotice).toHaveBeenCalledWith(STEM_FILE_MISSING, 'error', 6000);
	});

	it('a cancelled dialog copies nothing; a refused copy is shown', async () => {
		files = ['/old/voice.wav'];
		vi.mocked(saveFile).mockResolvedValueOnce(null);
		await saveStemToDisk('v');
		expect(invoke).not.toHaveBeenCalled();
		vi.mocked(saveFile).mockResolvedValueOnce('/home/u/x.wav');
		vi.mocked(invoke).mockRejectedValueOnce(new Error('failed to write "/home/u/x.wav": No space left on device (os error 28)'));
		await saveStemToDisk('v');
		expect(showNotice).toHaveBeenCalledWith(
			'Enregistrement de la piste impossible : failed to write "/home/u/x.wav": No space left on device (os error 28)',
			'error',
			6000
		);
	});
});
