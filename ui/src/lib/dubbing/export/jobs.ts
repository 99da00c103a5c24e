// From the dialog's choices to the list of files to write: the takes of the checked roles, cut
// to the range, and one back-end request per output file.
import type {
	DubCodec,
	DubExportOptions,
	DubExportSource,
	DubJob,
	DubTakeInput,
	ExportTake,
	NumberedTake,
	SecondsRange
} from './types';
import { fitNamePart } from '../../export/names';

const BWF_SAMPLE_RATE = 48_000;

/** "copy" cannot cut a range on its frames, so a range is re-encoded in H.264. */
export function effectiveCodec(codec: DubCodec, range: SecondsRange | null): DubCodec {
	return codec === 'copy' && range ? 'h264' : codec;
}

/** The take's length in the file: explicit, or what is left after the trim. */
function takeLengthMs(t: Pick<ExportTake, 'durationMs' | 'sourceDurationMs' | 'trimMs'>): number {
	return t.durationMs > 0 ? t.durationMs : Math.max(0, t.sourceDurationMs - t.trimMs);
}

/** The takes that sound inside [a, b], moved to the range's start and cut where they begin before it. */
export function clipTakesToRange<T extends ExportTake>(takes: readonly T[], range: SecondsRange): T[] {
	const A = Math.round(Math.max(0, range.startSec) * 1000);
	const B = Math.round(range.endSec * 1000);
	const out: T[] = [];
	for (const t of takes) {
		if (t.delayMs >= B) continue;
		if (t.delayMs + takeLengthMs(t) <= A) continue;
		const c = Math.max(0, A - t.delayMs);
		out.push({
			...t,
			delayMs: Math.max(0, t.delayMs - A),
			trimMs: t.trimMs + c,
			durationMs: t.durationMs > 0 ? Math.max(1, t.durationMs - c) : t.durationMs
		});
	}
	return out;
}

/** A role's part of a file name: accents and punctuation dropped, spaces made "-", lower case. */
export function roleSlug(name: string): string {
	const slug = name
		.normalize('NFD')
		.replace(/\p{M}/gu, '')
		.replace(/[^\p{L}\p{N}_\s-]/gu, '')
		.trim()
		.replace(/\s+/g, '-')
		.toLowerCase();
	return slug || 'role';
}

/** Joins with "\" only for a folder written the Windows way. */
function joinFolder(folder: string, name: string): string {
	const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
	const trimmed = folder.replace(/[\\/]+$/, '');
	return `${trimmed}${sep}${name}`;
}

export interface BuildJobsInput {
	source: DubExportSource;
	/** The circled takes. */
	takes: readonly ExportTake[];
	allTakes: readonly NumberedTake[];
	options: DubExportOptions;
	/** The checked roles, in the source's order. */
	roles: readonly { id: string; name: string }[];
	range: SecondsRange | null;
	folder: string;
	baseName: string;
}

const input = (t: DubTakeInput): DubTakeInput => ({
	filePath: t.filePath,
	delayMs: t.delayMs,
	trimMs: t.trimMs,
	durationMs: t.durationMs,
	gain: t.gain,
	pan: t.pan
});

function bwfDescription(projectName: string): string {
	return `Doublage Velmaris : ${projectName}`;
}

export function buildDubExportJobs(args: BuildJobsInput): DubJob[] {
	const { source, options: o, range, baseName } = args;
	const checked = new Set(args.roles.map((r) => r.id));
	const ofChecked = args.takes.filter((t) => checked.has(t.roleId));
	const clipped = range ? clipTakesToRange(ofChecked, range) : [...ofChecked];
	const D = range ? Math.max(0, range.endSec - range.startSec) : source.durationSec;
	const startSec = range ? range.startSec : null;
	const plage = range ? '-plage' : '';
	const path = (name: string) => joinFolder(args.folder, name);
	const ext = o.audioFormat === 'mp3' ? 'mp3' : 'wav';
	const format = o.audioFormat === 'mp3' ? 'mp3' : 'wav';
	const bwf = (offsetSec: number) =>
		o.audioFormat === 'bwf'
			? { timeReferenceSamples: Math.round((source.startTimecodeSec + offsetSec) * BWF_SAMPLE_RATE), description: bwfDescription(source.projectName) }
			: null;
	const audioCommon = { format, bitDepth: o.bitDepth, mp3BitrateKbps: o.mp3BitrateKbps, loudnorm: o.loudnorm } as const;

	if (o.category === 'video') {
		const outPath = path(`${baseName}${plage}.mp4`);
		return [
			{
				command: 'export_dub_video',
				outPath,
				label: 'Vidéo doublée',
				config: {
					sourcePath: source.sourcePath,
					outPath,
					baseStemPath: source.baseStemPath,
					takes: o.videoAudio === 'none' ? [] : clipped.map(input),
					durationSec: D,
					width: source.width,
					height: source.height,
					fps: source.fps,
					quality: o.quality,
					codec: effectiveCodec(o.codec, range),
					videoBitrateKbps: o.videoBitrateKbps,
					audioBitrateKbps: o.audioBitrateKbps,
					audioScope: o.videoAudio,
					startSec,
					loudnorm: o.loudnorm
				}
			}
		];
	}

	if (o.category === 'audio' && o.audioContent === 'takes') {
		const names = new Map(args.roles.map((r) => [r.id, r.name]));
		const a = range ? range.startSec * 1000 : 0;
		const b = range ? range.endSec * 1000 : 0;
		return args.allTakes
			.filter((t) => checked.has(t.roleId))
			.filter((t) => !range || (t.delayMs < b && t.delayMs + takeLengthMs(t) > a))
			.sort((x, y) => x.phraseNo - y.phraseNo || x.takeNo - y.takeNo)
			.map((t): DubJob => {
				const roleName = names.get(t.roleId) ?? 'Rôle';
				const tail = `-r${String(t.phraseNo).padStart(3, '0')}-p${t.takeNo}.${ext}`;
				const outPath = path(`${baseName}-${fitNamePart(roleSlug(roleName), `${baseName}-${tail}`)}${tail}`);
				return {
					command: 'export_dub_audio',
					outPath,
					label: `${roleName} · réplique ${t.phraseNo} · prise ${t.takeNo}`,
					config: {
						outPath,
						scope: 'voices',
						baseStemPath: null,
						sourcePath: null,
						takes: [{ ...input(t), delayMs: 0 }],
						bwf: bwf(t.delayMs / 1000),
						durationSec: (t.durationMs > 0 ? t.durationMs : Math.max(50, t.sourceDurationMs - t.trimMs)) / 1000,
						...audioCommon,
						startSec: null
					}
				};
			});
	}

	if (o.category === 'audio') {
		const mix = o.audioContent === 'mix';
		const outPath = path(`${baseName}-${mix ? 'mix' : 'voix'}${plage}.${ext}`);
		return [
			{
				command: 'export_dub_audio',
				outPath,
				label: mix ? 'Mix complet' : 'Voix doublées',
				config: {
					outPath,
					scope: mix ? 'mix' : 'voices',
					baseStemPath: mix ? source.baseStemPath : null,
					// For the voices (laid over silence) the film tells the back end how far the file may run.
					sourcePath: source.sourcePath,
					takes: clipped.map(input),
					bwf: bwf(range ? range.startSec : 0),
					durationSec: D,
					...audioCommon,
					startSec
				}
			}
		];
	}

	// One stem per role, then the base on its own when asked.
	const jobs: DubJob[] = [];
	const taken = new Set<string>();
	for (const role of args.roles) {
		const mine = clipped.filter((t) => t.roleId === role.id);
		if (mine.length === 0) continue;
		const first = fitNamePart(roleSlug(role.name), `${baseName}-${plage}.${ext}`);
		let slug = first;
		for (let n = 2; taken.has(slug); n++) slug = `${first}-${n}`;
		taken.add(slug);
		const outPath = path(`${baseName}-${slug}${plage}.${ext}`);
		jobs.push({
			command: 'export_dub_audio',
			outPath,
			label: role.name,
			config: {
				outPath,
				scope: 'voices',
				baseStemPath: null,
				sourcePath: source.sourcePath,
				takes: mine.map(input),
				bwf: bwf(range ? range.startSec : 0),
				durationSec: D,
				...audioCommon,
				startSec
			}
		});
	}
	if (o.stemsIncludeBase) {
		const outPath = path(`${baseName}-base${plage}.${ext}`);
		jobs.push({
			command: 'export_dub_audio',
			outPath,
			label: source.baseStemPath ? 'Base M&E' : 'Base VO',
			config: {
				outPath,
				scope: 'mix',
				baseStemPath: source.baseStemPath,
				sourcePath: source.sourcePath,
				takes: [],
				bwf: bwf(range ? range.startSec : 0),
				durationSec: D,
				...audioCommon,
				startSec
			}
		});
	}
	return jobs;
}
