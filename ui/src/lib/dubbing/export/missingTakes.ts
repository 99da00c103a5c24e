// Take files an export would read and that are no longer on disk: found before any request is
// sent, named by role, phrase and take for the user, and left out when the user exports without
// them (FFmpeg would otherwise fail the whole export on its first missing input).
import type { DubExportSource, DubJob } from './types';

/** The take files the jobs read, each once, in job order. */
function jobTakePaths(jobs: readonly DubJob[]): string[] {
	return [...new Set(jobs.flatMap((j) => j.config.takes.map((t) => t.filePath)))];
}

/** The take files of the jobs that are missing; a check that cannot be made counts the file as there. */
export async function missingTakeFiles(jobs: readonly DubJob[], exists: (path: string) => Promise<boolean>): Promise<string[]> {
	const paths = jobTakePaths(jobs);
	const present = await Promise.all(paths.map((p) => exists(p).catch(() => true)));
	return paths.filter((_, i) => !present[i]);
}

/** "Jean · réplique 14 · prise 2" for each missing file (one line per take that reads it). */
export function missingTakeLabels(source: DubExportSource, paths: readonly string[], roleName: (roleId: string) => string): string[] {
	const wanted = new Set(paths);
	return source.allTakes
		.filter((t) => wanted.has(t.filePath))
		.sort((a, b) => a.phraseNo - b.phraseNo || a.takeNo - b.takeNo)
		.map((t) => `${roleName(t.roleId)} · ${t.phraseNo > 0 ? `réplique ${t.phraseNo}` : 'prise orpheline'} · prise ${t.takeNo}`);
}

export function missingTakesTitle(count: number): string {
	return count > 1 ? `${count} prises de cet export sont introuvables` : 'Une prise de cet export est introuvable';
}

export const MISSING_TAKES_HINT =
	"Son fichier n'est plus sur le disque : l'export échouerait. Exportez sans elle, ou annulez et réenregistrez-la dans l'espace Doublage.";
export const MISSING_TAKES_HINT_MANY =
	"Leurs fichiers ne sont plus sur le disque : l'export échouerait. Exportez sans elles, ou annulez et réenregistrez-les dans l'espace Doublage.";

/** The source without the takes whose files are in `paths`. */
export function withoutTakeFiles(source: DubExportSource, paths: ReadonlySet<string>): DubExportSource {
	if (paths.size === 0) return source;
	return {
		...source,
		takes: source.takes.filter((t) => !paths.has(t.filePath)),
		allTakes: source.allTakes.filter((t) => !paths.has(t.filePath))
	};
}
