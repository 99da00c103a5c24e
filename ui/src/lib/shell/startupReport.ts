// The report of this start (`get_migration_report`): null when the start had nothing to tell,
// else one line per matter: the data migration did not complete or left entries behind, or the
// projects database was unreadable and a fresh, empty one was made, or one set aside then is still
// in the backups folder. Any text means that what the orphan clean-ups judge by cannot be trusted
// at this start: after a fresh database every older project would look like an orphan, and its
// stems, takes and separation files would be deleted. That holds at every later start as long as
// the set-aside database is kept, since the older projects come back only as they are re-opened.
import { invoke } from '../ipc';
import { showNotice } from './notices';
import { shellPorts } from './ports';

/** The start of the report's line for a projects database set aside and started afresh. */
export const DATABASE_RESET_LINE = 'La liste des projets (projects.db) était illisible';

/** The start of the report's line holding the orphan clean-ups while a set-aside database is kept. */
const CLEANUPS_HELD_LINE = 'Nettoyage des fichiers orphelins suspendu';

const MIGRATION_NOTICE =
	"Certaines de vos données n'ont pas pu être déplacées vers le nouveau dossier. Redémarrez l'application ; si le problème persiste, contactez le support.";

/** The report of this start; a failed call counts as none, an answer of another kind as a report. */
export async function readStartupReport(): Promise<string | null> {
	let report: unknown;
	try {
		report = await invoke<unknown>('get_migration_report');
	} catch {
		return null;
	}
	if (report === null || report === undefined) return null;
	return typeof report === 'string' ? report : JSON.stringify(report);
}

/** Whether the orphan clean-ups may run at this start: only when there is no report at all. */
export function orphanCleanupsAllowed(report: string | null): report is null {
	return report === null;
}

/** The report without its hold line: what this start has to tell the user, or null for nothing. */
function startupReportToTell(report: string): string | null {
	const lines = report.split('\n').filter((line) => !line.startsWith(CLEANUPS_HELD_LINE));
	return lines.length > 0 ? lines.join('\n') : null;
}

/** The notice for a report: the database's own line when it was reset, else the migration's. */
export function startupReportNotice(report: string): string {
	const lines = report.split('\n');
	const reset = lines.find((line) => line.startsWith(DATABASE_RESET_LINE));
	if (!reset) return MIGRATION_NOTICE;
	return lines.length > 1 ? `${reset} ${MIGRATION_NOTICE}` : reset;
}

/**
 * The window's start-up step: without a report the separation cache's orphans are cleaned up;
 * with one, that clean-up is skipped and, unless the report only holds the clean-ups (the start
 * that set the database aside has already said why), the report is recorded and the notice shown.
 */
export async function checkStartupReport(): Promise<void> {
	const report = await readStartupReport();
	if (orphanCleanupsAllowed(report)) {
		invoke('cleanup_separation_cache_orphans').catch(() => {});
		return;
	}
	const told = startupReportToTell(report);
	if (told === null) {
		console.warn('[migration] liste des projets mise de côté conservée : ramassage des orphelins suspendu');
		return;
	}
	console.warn('[migration] migration incomplète : ramassage des orphelins ignoré');
	shellPorts.analytics.track('data_migration.failed', { message: told.slice(0, 300) });
	showNotice(startupReportNotice(told), 'error', 12000);
}
