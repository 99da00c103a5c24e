// The check of scripts/check-ui-testing.mjs, run as `make test` runs it, on small source trees: no
// shipped file may reach another module's `testing` object.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const script = resolve(__dirname, '../../scripts/check-ui-testing.mjs');
const trees: string[] = [];

afterEach(() => {
	for (const tree of trees.splice(0)) rmSync(tree, { recursive: true, force: true });
});

/** Runs the check on a tree of files named from its src/ folder (lib/…, routes/…). */
function check(files: Record<string, string>) {
	const src = mkdtempSync(join(tmpdir(), 'ui-testing-'));
	trees.push(src);
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(src, path)), { recursive: true });
		writeFileSync(join(src, path), text);
	}
	const run = spawnSync(process.execPath, [script, join(src, 'lib')], { encoding: 'utf8' });
	return { status: run.status, out: run.stdout, err: run.stderr };
}

const analytics = 'export function track(): void {}\nexport const testing = { reset(): void {}, queue: (): string[] => [] };\n';

// A tree whose shipped code keeps away from the testing objects while its tests use them.
const clean: Record<string, string> = {
	'lib/state/analytics.ts': analytics,
	'lib/state/index.ts': "export { track } from './analytics';\nexport * from './types';\n",
	'lib/state/types.ts': 'export interface Event { name: string }\n',
	// Shipped files may import the module's other names, and a module may use its own object.
	'lib/shell/clientServices.ts':
		"import { track } from '$lib/state/analytics';\nimport * as state from '../state';\nexport const start = () => track();\nexport const testing = { reset(): void {} };\nexport const events = (s: typeof state) => s;\n",
	'lib/shell/Bar.svelte': "<script lang=\"ts\">\n\timport { track } from '$lib/state';\n\tconst testing = 1;\n</script>\n<p>{testing}</p>\n",
	// A package's own export named testing is not one of ours.
	'lib/ipc.ts': "import { testing } from 'some-package';\nexport const invoke = () => testing;\n",
	// Tests and test helpers may use the objects.
	'lib/state/analytics.test.ts': "import { testing as analyticsTesting } from './analytics';\nanalyticsTesting.reset();\n",
	'lib/editor/testHarness.ts': "import { testing as analyticsTesting } from '../state/analytics';\nexport const setUp = () => analyticsTesting.reset();\n",
	'lib/state/testing.ts': "export { testing } from './analytics';\n",
	'lib/testing/scene.ts': "import * as a from '../state/analytics';\nexport const queue = () => a.testing.queue();\n",
	'routes/page.test.ts': "import { testing } from '$lib/state/analytics';\ntesting.reset();\n",
	// A comment that mentions a use is no use.
	'routes/+page.svelte': "<script lang=\"ts\">\n\t// import { testing } from '$lib/state/analytics';\n\timport { start } from '$lib/shell/clientServices';\n\tstart();\n</script>\n<!-- import('$lib/state/analytics').testing -->\n"
};

// Each case starts a Node.js process, which can take seconds on a loaded machine.
describe('the testing objects check', { timeout: 120_000 }, () => {
	it('passes a tree whose shipped code never reaches a testing object', () => {
		const run = check(clean);
		expect(run.err).toBe('');
		expect(run.out).toMatch(/none uses a testing object/);
		expect(run.status).toBe(0);
	});

	it.each<{ name: string; files: Record<string, string>; lines: string[] }>([
		{
			name: 'a named import, renamed, in a module',
			files: { 'lib/shell/boot.ts': "import { track, testing as analyticsTesting } from '../state/analytics';\nanalyticsTesting.reset();\n" },
			lines: ['lib/shell/boot.ts:1 imports the testing object of ../state/analytics']
		},
		{
			name: 'a type-only import over several lines in a component',
			files: {
				'lib/shell/Panel.svelte': "<script lang=\"ts\">\n\timport {\n\t\ttrack,\n\t\ttype testing\n\t} from '$lib/state/analytics';\n</script>\n"
			},
			lines: ['lib/shell/Panel.svelte:2 imports the testing object of $lib/state/analytics']
		},
		{
			name: 'a route importing one',
			files: { 'routes/editor/+page.svelte': "<script lang=\"ts\">\n\timport { testing } from '$lib/shell/clientServices';\n</script>\n" },
			lines: ['routes/editor/+page.svelte:2 imports the testing object of $lib/shell/clientServices']
		},
		{
			name: 'a named re-export',
			files: { 'lib/state/index.ts': "export { track, testing as analyticsTesting } from './analytics';\n" },
			lines: ['lib/state/index.ts:1 re-exports the testing object of ./analytics']
		},
		{
			name: 'a star re-export of a module that has one, directly or through another index',
			files: { 'lib/state/index.ts': "export * from './analytics';\n", 'lib/index.ts': "export * from './state';\n" },
			lines: ['lib/state/index.ts:1 re-exports the testing object of ./analytics (export *)', 'lib/index.ts:1 re-exports the testing object of ./state (export *)']
		},
		{
			name: 'a namespace import reaching the object',
			files: {
				'lib/shell/reset.ts': "import * as analytics from '../state/analytics';\n\nexport const again = () => analytics.testing.reset();\nexport const other = () => analytics['testing'];\n"
			},
			lines: ['lib/shell/reset.ts:3 uses the testing object of ../state/analytics (analytics.testing)', 'lib/shell/reset.ts:4 uses the testing object of ../state/analytics (analytics.testing)']
		},
		{
			name: 'dynamic imports, by member and destructured',
			files: {
				'lib/shell/late.ts':
					"export async function late() {\n\t(await import('../state/analytics')).testing.reset();\n\tconst { track, testing: t } = await import('$lib/shell/clientServices');\n\treturn [track, t];\n}\n"
			},
			lines: ['lib/shell/late.ts:2 imports the testing object of ../state/analytics', 'lib/shell/late.ts:3 imports the testing object of $lib/shell/clientServices']
		}
	])('fails on $name and names the file', ({ files, lines }) => {
		const run = check({ ...clean, ...files });
		expect(run.status).toBe(1);
		for (const line of lines) expect(run.err).toContain(`ui testing: ${line}`);
		// One line per use, then what the rule is.
		expect(run.err.trim().split('\n')).toHaveLength(lines.length + 1);
		expect(run.err).toMatch(/testing object is for tests and test helpers only\n$/);
	});
});
