// Series files, one per series in the application data folder's "series" folder.
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { isSafeSeriesId, isValidSeries, SERIES_VERSION, type Series } from './seriesModel';

export interface SeriesServiceDeps {
	fs: FileSystem;
	appDataDir(): Promise<string>;
	now(): Date;
	newId(): string;
}

const collator = new Intl.Collator('fr');

export class SeriesService {
	constructor(private deps: SeriesServiceDeps) {}

	setDeps(next: Partial<SeriesServiceDeps>): void {
		this.deps = { ...this.deps, ...next };
	}

	private async folder(): Promise<string> {
		const dir = `${(await this.deps.appDataDir()).replace(/\/+$/, '')}/series`;
		if (!(await this.deps.fs.exists(dir))) await this.deps.fs.mkdir(dir, { recursive: true });
		return dir;
	}

	private async fileOf(id: string): Promise<string> {
		if (!isSafeSeriesId(id)) throw new Error(`Identifiant de série invalide : ${JSON.stringify(id)}`);
		return `${await this.folder()}/${id}.json`;
	}

	async list(): Promise<Series[]> {
		const dir = await this.folder();
		const out: Series[] = [];
		for (const entry of await this.deps.fs.readDir(dir)) {
			if (!entry.isFile || !entry.name.endsWith('.json')) continue;
			let parsed: unknown;
			try {
				parsed = JSON.parse(await this.deps.fs.readText(`${dir}/${entry.name}`));
			} catch (err) {
				if (err instanceof SyntaxError) continue;
				console.warn('[series-service] fichier série illisible ignoré:', entry.name, err);
				continue;
			}
			// A file names its series only when its id could have named the file.
			if (isValidSeries(parsed) && isSafeSeriesId(parsed.id)) out.push(parsed);
		}
		return out.sort((a, b) => collator.compare(a.name, b.name));
	}

	async read(id: string): Promise<Series | null> {
		if (!isSafeSeriesId(id)) return null;
		try {
			const path = await this.fileOf(id);
			if (!(await this.deps.fs.exists(path))) return null;
			const parsed = JSON.parse(await this.deps.fs.readText(path));
			return isValidSeries(parsed) ? parsed : null;
		} catch (err) {
			console.warn('[series-service] lecture série échouée:', id, err);
			return null;
		}
	}

	async write(series: Series): Promise<Series> {
		const path = await this.fileOf(series.id);
		const next: Series = { ...series, updatedAt: this.deps.now().toISOString() };
		await this.deps.fs.writeText(path, JSON.stringify(next, null, 2));
		return next;
	}

	async create(name: string): Promise<Series> {
		const at = this.deps.now().toISOString();
		const series: Series = {
			version: SERIES_VERSION,
			id: this.deps.newId(),
			name: name.trim(),
			createdAt: at,
			updatedAt: at,
			roles: [],
			customSigns: []
		};
		return this.write(series);
	}

	async remove(id: string): Promise<void> {
		const path = await this.fileOf(id);
		if (await this.deps.fs.exists(path)) await this.deps.fs.remove(path);
	}
}

export const seriesService = new SeriesService({
	fs: desktopFs,
	appDataDir,
	now: () => new Date(),
	newId: () => crypto.randomUUID()
});
