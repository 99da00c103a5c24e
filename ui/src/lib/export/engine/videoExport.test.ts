import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks } from '../../testing/ipc-mock';
import type { Loop } from '../../document/types';
import { fakeSurface, installBackend, options } from './engineHarness';
import { testing as portsTesting } from './fonts';
import { exportProject, phrase } from './testProject';
import { RANGE_PAST_FILM, runVideoExport } from './videoExport';

const loop = (id: string, start: number, end: number, roleIds: string[] = []): Loop => ({
	id,
	label: `Boucle ${id}`,
	startTime: start,
	endTime: end,
	startTC: '',
	endTC: '',
	roleIds,
	autoNumber: 1
});

function loopProject() {
	const p = exportProject();
	p.roles.push({ id: 'h', name: 'Caché', color: '#000', font: '', isVisible: false, sortOrder: 2 });
	p.phrases = [
		phrase('a1', 0, 'a', 1, 2),
		phrase('h1', 1, 'h', 11, 12),
		phrase('a2', 0, 'a', 21, 22),
		phrase('a3', 0, 'a', 31, 32),
		phrase('a4', 0, 'a', 41, 42),
		phrase('a5', 0, 'a', 51, 52)
	];
	p.loops = [loop('1', 0, 3), loop('2', 10, 13), loop('3', 20, 23), loop('4', 30, 33), loop('5', 40, 43), loop('6', 50, 53)];
	return p;
}

const loopOptions = (ids: string[]) => ({ exportMode: 'loops', selectedLoopIds: ids, loopPreRollSec: 1, loopPostRollSec: 1 });

beforeEach(() => portsTesting.replaceFontsReady(() => Promise.resolve()));
afterEach(() => {
	clearMocks();
	portsTesting.reset();
});

describe('runVideoExport', () => {
	it('writes no file for a loop of hidden roles; the others keep their names and indices', async () => {
		const b = installBackend();
		const result = await runVideoExport(options(loopProject(), loopOptions(['1', '2', '3'])));
		expect(result.files.map((f) => [f.path, f.loopIndex])).toEqual([
			['/out/mon-film-Boucle-1.mp4', 0],
			['/out/mon-film-Boucle-3.mp4', 2]
		]);
		expect(b.configs()).toHaveLength(2);
		expect(result.directory).toBe('/out');
	});

	it('sends the source track, the frames and the range of one file', async () => {
		const b = installBackend();
		const surface = fakeSurface();
		const project = exportProject();
		project.video.videoInfo = { audioTracks: [{ audioIndex: 0 }, { audioIndex: 1, default: true }] };
		const result = await runVideoExport(options(project, { exportMode: 'range', inPoint: 10, outPoint: 20, captureSurface: surface }));
		expect(result.files).toEqual([expect.objectContaining({ path: '/out/mon-film-plage.mp4', durationSec: 10 })]);
		const [config] = b.configs();
		expect(config).toMatchObject({ totalFrames: 250, inPoint: 10, videoVolume: 1, audioTrackIndices: [1], width: 1920, height: 1080 });
		const tileBodies = b.calls('append_band_tile');
		expect(tileBodies.length).toBe(surface.tiles);
		const head = new DataView(tileBodies[0].body!.buffer, tileBodies[0].body!.byteOffset, 8);
		expect(head.getUint32(0, true)).toBe(b.calls('init_band_data')[0].args.metadata.rangeStart);
	});

	it('exports without sound when asked: volume 0 and no track', async () => {
		const b = installBackend();
		await runVideoExport(options(exportProject(), { includeAudio: false }));
		expect(b.configs()[0]).toMatchObject({ videoVolume: 0, audioTrackIndices: [] });
	});

	it('cancels during the tiles: cancel_video_export, no file, the earlier files answered', async () => {
		let cancel = false;
		const surface = fakeSurface();
		const b = installBackend({ run: () => void 0 });
		const extract = surface.extractTile.bind(surface);
		surface.extractTile = async (req) => {
			if (b.configs().length === 2) cancel = true;
			return extract(req);
		};
		const result = await runVideoExport(options(loopProject(), { ...loopOptions(['1', '3', '4']), captureSurface: surface, cancelled: () => cancel }));
		expect(result.files.map((f) => f.path)).toEqual(['/out/mon-film-Boucle-1.mp4']);
		expect(b.calls('cancel_video_export').length).toBeGreaterThan(0);
		expect(b.calls('run_video_export')).toHaveLength(1);
	});

	it('says which files stay when the third of five loop files fails', async () => {
		installBackend({
			run: (n) => {
				if (n === 2) throw 'FFmpeg a échoué';
			}
		});
		await expect(runVideoExport(options(loopProject(), loopOptions(['1', '3', '4', '5', '6'])))).rejects.toThrow(
			'FFmpeg a échoué\n2 fichiers déjà exportés restent dans /out'
		);
	});

	it('keeps a typed name of "../../x" inside the chosen folder', async () => {
		const b = installBackend();
		const p = exportProject();
		p.export = { ...p.export, outputFilename: '../../x' };
		const result = await runVideoExport(options(p));
		expect(result.files[0].path).toBe('/out/..-..-x.mp4');
		expect(b.configs()[0].outputPath).toBe('/out/..-..-x.mp4');
	});

	it('refuses a project without a source and a folder that is gone', async () => {
		installBackend({ exists: () => false });
		const p = exportProject();
		await expect(runVideoExport(options(p))).rejects.toMatchObject({
			name: 'ExportOutputDirMissingError',
			dir: '/out',
			message: "Le dossier de destination n'existe plus : /out. Choisissez-en un autre avant d'exporter."
		});
		delete p.video.source;
		await expect(runVideoExport(options(p))).rejects.toThrow('Aucune vidéo source chargée.');
	});

	it('ends the video at the film\'s end when a phrase runs past it, and refuses a range after it', async () => {
		const b = installBackend();
		const p = exportProject();
		p.timeline.totalDuration = 75;
		p.phrases.push(phrase('late', 0, 'a', 58, 75));
		const whole = await runVideoExport(options(p));
		expect(whole.files[0]).toMatchObject({ inPoint: 0, outPoint: 60, durationSec: 60 });
		const range = await runVideoExport(options(p, { exportMode: 'range', inPoint: 50, outPoint: 75 }));
		expect(range.files[0]).toMatchObject({ inPoint: 50, outPoint: 60 });
		expect(b.configs().map((c) => c.totalFrames)).toEqual([60 * 25, 10 * 25]);
		await expect(runVideoExport(options(p, { exportMode: 'range', inPoint: 62, outPoint: 75 }))).rejects.toThrow(RANGE_PAST_FILM);
	});

	it('refuses a destination that takes no file before anything is rendered', async () => {
		const b = installBackend({ writable: (folder) => folder !== '/out' });
		await expect(runVideoExport(options(exportProject()))).rejects.toThrow(
			"Le dossier de destination n'accepte pas l'écriture : /out (Read-only file system (os error 30)). Choisissez-en un autre avant d'exporter."
		);
		expect([b.configs().length, b.calls('run_video_export').length]).toEqual([0, 0]);
	});

	it.each([
		['invalid value: integer `-1920`, expected u32', "La configuration de l'export vidéo est invalide : la valeur -1920 n'est pas un entier de 0 à 4 294 967 295."],
		['missing field `bgColorB`', "La configuration de l'export vidéo est invalide : la clé « bgColorB » manque."],
		['invalid type: string "a", expected f64', "La configuration de l'export vidéo est invalide : une valeur de mauvais type (string \"a\") est donnée là où il faut un nombre."]
	])('shows the configuration reader\'s "%s" in French, the text kept in the log', async (reason, french) => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		const refusal = `invalid args \`config\` for command \`start_video_export\`: ${reason}`;
		installBackend({
			start: () => {
				throw refusal;
			}
		});
		await expect(runVideoExport(options(exportProject()))).rejects.toThrow(french);
		expect(logged).toHaveBeenCalledWith('[export vidéo] configuration refusée:', refusal);
		logged.mockRestore();
	});
});
