// A fake back end and capture surface for the export engine's tests.
import { emitMockEvent, mockCalls, mockIPC, type MockArgs } from '../../testing/ipc-mock';
import type { ProjectDocument } from '../../document/types';
import { defaultAppearance } from '../settingsModel';
import type { CaptureSurface } from './tiles';
import type { VideoExportOptions } from './videoExport';

export interface FakeBackend {
	/** Answers run_video_export for the n-th run (from 0); the default writes the file. */
	run?: (n: number, config: MockArgs) => unknown;
	concat?: () => unknown;
	exists?: (path: string) => boolean;
	/** Answers start_video_export; a throw is the back end's refusal. */
	start?: (config: MockArgs) => unknown;
	/** Whether the folder takes a new file (the back end's check before a render). */
	writable?: (folder: string) => boolean;
}

export function installBackend(fake: FakeBackend = {}) {
	let runs = 0;
	let config: MockArgs = {};
	const written: string[] = [];
	mockIPC(async (cmd, args) => {
		switch (cmd) {
			case 'proxy_probe_video':
				return { width: 1920, height: 1080, fps: 25, hdr: false, audioTracks: [{ audioIndex: 1, default: true }] };
			case 'plugin:notification|is_permission_granted':
				return true;
			case 'plugin:fs|exists':
				return fake.exists ? fake.exists(args.path) : true;
			case 'start_video_export':
				if (fake.start) await fake.start(args.config);
				config = args.config;
				return null;
			case 'check_export_folder':
				if (fake.writable && !fake.writable(args.folder))
					throw `Le dossier de destination n'accepte pas l'écriture : ${args.folder} (Read-only file system (os error 30)). Choisissez-en un autre avant d'exporter.`;
				return null;
			case 'run_video_export': {
				const n = runs++;
				const answer = fake.run ? await fake.run(n, config) : undefined;
				emitMockEvent('video-export-progress', { currentFrame: config.totalFrames, fps: 30, speed: 2, totalSize: 1000 });
				written.push(config.outputPath);
				return answer ?? null;
			}
			case 'prepare_chunk_dir':
				return { dir: '/tmp/velmaris-chunks-1', paths: Array.from({ length: args.chunkCount }, (_v, i) => `/tmp/velmaris-chunks-1/chunk_00${i}.mp4`) };
			case 'concat_video_chunks':
				return fake.concat ? fake.concat() : null;
			default:
				return null;
		}
	});
	return {
		written,
		calls: (name: string) => mockCalls().filter((c) => c.cmd === name),
		configs: () => mockCalls().filter((c) => c.cmd === 'start_video_export').map((c) => c.args.config)
	};
}

export const fakeSurface = (): CaptureSurface & { tiles: number } => {
	const s = {
		tiles: 0,
		async extractTile(req: { width: number; height: number; density: number }) {
			s.tiles += 1;
			return new Uint8Array(req.width * req.density * req.height * req.density * 4);
		},
		async extractSidebarPixels() {
			return null;
		},
		getBandHeight: () => 28,
		getPixelsPerSecond: () => 100
	};
	return s;
};

/** A light appearance: 100 px/s, small lanes, no sidebar or ruler. */
export const lightAppearance = () => ({ ...defaultAppearance(), previewZoom: 0.5, previewLaneScale: 0.5 }) as Record<string, unknown>;

export function options(project: ProjectDocument, over: Partial<VideoExportOptions> = {}): VideoExportOptions {
	return {
		project,
		format: '16:9',
		quality: 'high',
		fps: 25,
		encoder: 'auto',
		exportMode: 'whole',
		selectedTrackIds: ['0', '1'],
		outputFolderOverride: '/out',
		captureSurface: fakeSurface(),
		cancelled: () => false,
		appearance: lightAppearance(),
		...over
	};
}
