// The folder check of scripts/check-ui-floors.mjs, run as `make test` runs it, on small lib trees.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const script = resolve(__dirname, '../../scripts/check-ui-floors.mjs');
const trees: string[] = [];

afterEach(() => {
	for (const tree of trees.splice(0)) rmSync(tree, { recursive: true, force: true });
});

function check(files: Record<string, string>) {
	const lib = mkdtempSync(join(tmpdir(), 'ui-floors-'));
	trees.push(lib);
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(lib, path)), { recursive: true });
		writeFileSync(join(lib, path), text);
	}
	const run = spawnSync(process.execPath, [script, lib], { encoding: 'utf8' });
	return { status: run.status, out: run.stdout, err: run.stderr };
}

// A tree whose imports all point down: app over timeline over band over state over document.
const floors: Record<string, string> = {
	'document/types.ts': 'export interface Phrase { id: string }\n',
	'state/project.ts': "import type { Phrase } from '../document/types';\nexport const phrases: Phrase[] = [];\n",
	'band/metrics.ts': "import { phrases } from '$lib/state/project';\nexport const count = () => phrases.length;\n",
	'timeline/Lane.svelte': "<script lang=\"ts\">\n\timport { count } from '$lib/band/metrics';\n</script>\n<p>{count()} importées</p>\n",
	'app/connect.ts': "import '../timeline/Lane.svelte';\nexport const load = () => import('$lib/state/project');\n",
	// Tests and their helpers may reach up to set a scene.
	'state/project.test.ts': "import '../app/connect';\nimport '../timeline/Lane.svelte';\n",
	'band/testing/scene.ts': "import '../../timeline/Lane.svelte';\n",
	// A comment that mentions an upward import is no import.
	'document/index.ts': "// import { count } from '../band/metrics';\n/* import '../state/project'; */\nexport * from './types';\n",
	'ipc.ts': 'export const invoke = () => null;\n'
};

// Each case starts a Node.js process, which can take seconds on a loaded machine.
describe('the interface floors check', { timeout: 120_000 }, () => {
	it('passes a tree whose imports all point down, app/ importing anything', () => {
		const run = check(floors);
		expect(run.err).toBe('');
		expect(run.out).toMatch(/every import points down/);
		expect(run.status).toBe(0);
	});

	it.each<{ name: string; files: Record<string, string>; lines: string[] }>([
		{
			name: 'two folders importing each other (a type-only import counts)',
			files: { 'state/ops.ts': "import type { count } from '../band/metrics';\nexport type C = typeof count;\n" },
			lines: [
				'these folders import each other: band, state',
				'cycle band -> state -> band',
				'state -> band  state/ops.ts:1 ../band/metrics',
				'band -> state  band/metrics.ts:1 $lib/state/project'
			]
		},
		{
			name: 'a cycle through three folders closed by a dynamic import in a component',
			files: {
				'document/Badge.svelte': "<script lang=\"ts\">\n\tconst lane = () => import('../timeline/Lane.svelte');\n</script>\n"
			},
			lines: [
				'these folders import each other: band, document, state, timeline',
				'cycle band -> state -> document -> timeline -> band',
				'document -> timeline  document/Badge.svelte:2 ../timeline/Lane.svelte'
			]
		},
		{
			name: 'a re-export from a folder above',
			files: { 'state/index.ts': "export * from '../timeline/Lane.svelte';\n" },
			lines: ['these folders import each other: band, state, timeline', 'state -> timeline  state/index.ts:1 ../timeline/Lane.svelte']
		},
		{
			name: "lib's own files importing a folder that imports them",
			files: { 'ipc.ts': "import { phrases } from './state/project';\n", 'state/save.ts': "import { invoke } from '$lib/ipc';\n" },
			lines: ['these folders import each other: (lib), state', '(lib) -> state  ipc.ts:1 ./state/project']
		},
		{
			name: 'a folder importing the composition root',
			files: { 'band/wiring.ts': "import { load } from '$lib/app/connect';\n" },
			lines: ['band imports the composition root app/ (only the routes may)', 'band -> app  band/wiring.ts:1 $lib/app/connect']
		}
	])('fails on $name and names each import', ({ files, lines }) => {
		const run = check({ ...floors, ...files });
		expect(run.status).toBe(1);
		for (const line of lines) expect(run.err).toContain(line);
	});
});
