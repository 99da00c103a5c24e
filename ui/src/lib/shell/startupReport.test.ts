import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { notices } from './notices';
import { setShellPorts, testing as shellPortsTesting } from './ports';
import { checkStartupReport, DATABASE_RESET_LINE, startupReportNotice } from './startupReport';

const MIGRATION_NOTICE =
	"Certaines de vos données n'ont pas pu être déplacées vers le nouveau dossier. Redémarrez l'application ; si le problème persiste, contactez le support.";
const RESET = `${DATABASE_RESET_LINE} : elle a été mise de côté sous "/d/backups/projects-illisible-20250101-120000.db" et une liste vide a été créée. Les fichiers de vos projets n'ont pas été touchés.`;
// What every start says while the set-aside database is kept, the one that set it aside included.
const HELD = 'Nettoyage des fichiers orphelins suspendu : une liste des projets mise de côté reste sous "/d/backups/projects-illisible-20250101-120000.db"';

afterEach(() => {
	clearMocks();
	notices.set([]);
	shellPortsTesting.reset();
	vi.restoreAllMocks();
});

describe('the start-up report', () => {
	it.each([
		{ name: 'no report cleans the separation cache up', report: null, fails: false, cleaned: true, notice: null, tracked: null },
		{ name: 'a failed call counts as no report', report: null, fails: true, cleaned: true, notice: null, tracked: null },
		{
			name: 'a failed migration skips the clean-up and shows the migration notice',
			report: 'projects.db n\'a pas été déplacée',
			fails: false,
			cleaned: false,
			notice: MIGRATION_NOTICE,
			tracked: "projects.db n'a pas été déplacée"
		},
		{
			name: 'a database made afresh skips the clean-up and says so',
			report: RESET,
			fails: false,
			cleaned: false,
			notice: RESET,
			tracked: RESET.slice(0, 300)
		},
		{
			name: 'the start that set the database aside says so once, without the hold line',
			report: `${RESET}\n${HELD}`,
			fails: false,
			cleaned: false,
			notice: RESET,
			tracked: RESET.slice(0, 300)
		},
		{
			name: 'a later start with the set-aside database kept holds the clean-up and tells nothing',
			report: HELD,
			fails: false,
			cleaned: false,
			notice: null,
			tracked: null
		},
		{
			name: 'a failed migration while the set-aside database is kept shows the migration notice',
			report: `projects.db n'a pas été déplacée\n${HELD}`,
			fails: false,
			cleaned: false,
			notice: MIGRATION_NOTICE,
			tracked: "projects.db n'a pas été déplacée"
		},
		{
			name: 'a database made afresh during a failed migration says both',
			report: `${RESET}\nprojects.db n'a pas été déplacée`,
			fails: false,
			cleaned: false,
			notice: `${RESET} ${MIGRATION_NOTICE}`,
			tracked: `${RESET}\nprojects.db n'a pas été déplacée`.slice(0, 300)
		}
	])('$name', async ({ report, fails, cleaned, notice, tracked }) => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const cmds: string[] = [];
		const events: { name: string; props: Record<string, unknown> }[] = [];
		setShellPorts({ analytics: { track: (name, props) => void events.push({ name, props: props ?? {} }) } });
		mockIPC((cmd) => {
			cmds.push(cmd);
			if (cmd === 'get_migration_report' && fails) throw new Error('unknown command');
			return cmd === 'get_migration_report' ? report : null;
		});
		await checkStartupReport();
		await Promise.resolve();
		expect(cmds).toEqual(cleaned ? ['get_migration_report', 'cleanup_separation_cache_orphans'] : ['get_migration_report']);
		const shown = get(notices);
		expect(shown.map((n) => [n.message, n.kind])).toEqual(notice ? [[notice, 'error']] : []);
		expect(events.filter((e) => e.name === 'data_migration.failed').map((e) => e.props.message)).toEqual(tracked ? [tracked] : []);
	});

	it('recognises the database line only at the start of a line', () => {
		expect(startupReportNotice(`déplacement x: ${DATABASE_RESET_LINE}`)).toBe(MIGRATION_NOTICE);
	});
});
