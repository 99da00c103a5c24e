// docs/architecture.md against the code it describes: its floor list is the one
// scripts/check-ui-floors.mjs computes from the imports, and every folder of ui/src/lib has its
// short paragraph in the module map. A folder added, or an import that lifts a folder to another
// floor, fails here until the page says so.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const script = resolve(__dirname, '../../scripts/check-ui-floors.mjs');
const lib = resolve(__dirname, 'lib');
const doc = readFileSync(resolve(__dirname, '../../docs/architecture.md'), 'utf8');
const trees: string[] = [];

afterEach(() => {
	for (const tree of trees.splice(0)) rmSync(tree, { recursive: true, force: true });
});

function printFloors(dir: string) {
	const run = spawnSync(process.execPath, [script, '--print-floors', dir], { encoding: 'utf8' });
	return { status: run.status, out: run.stdout, err: run.stderr };
}

/** "floor 2: desktop/ document/" lines into folder lists, bottom first. */
function printedFloors(out: string): string[][] {
	return out
		.trim()
		.split('\n')
		.map((line, i) => {
			const match = /^floor (\d+): (.+)$/.exec(line);
			expect(match, `line ${i + 1} of the printed floors: ${line}`).not.toBeNull();
			expect(Number(match![1])).toBe(i + 1);
			return match![2].split(' ');
		});
}

/** The lines of one section of the page, from its heading ("## Title") to the next of its level. */
function section(heading: string): string[] {
	const lines = doc.split('\n');
	const level = heading.split(' ')[0].length;
	const start = lines.indexOf(heading);
	expect(start, `docs/architecture.md has a "${heading}" heading`).toBeGreaterThan(-1);
	const end = lines.findIndex((line, i) => i > start && /^#+ /.test(line) && line.split(' ')[0].length <= level);
	return lines.slice(start + 1, end === -1 ? undefined : end);
}

/** The page's numbered floor list: the folder names in backticks of each item, bottom first. */
function documentedFloors(): string[][] {
	return section('## Interface floors')
		.filter((line) => /^\d+\. /.test(line))
		.map((line) => [...line.matchAll(/`([^`]+)`/g)].map((m) => m[1]).filter((name) => name === '(lib)' || /^[\w-]+\/$/.test(name)));
}

function tree(files: Record<string, string>): string {
	const dir = mkdtempSync(join(tmpdir(), 'ui-floor-order-'));
	trees.push(dir);
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(dir, path)), { recursive: true });
		writeFileSync(join(dir, path), text);
	}
	return dir;
}

// Each case starts a Node.js process, which can take seconds on a loaded machine.
describe('the floor order', { timeout: 120_000 }, () => {
	it.each<{ name: string; files: Record<string, string>; floors: string[][] }>([
		{
			name: 'each folder one floor above the highest it imports',
			files: {
				'ipc.ts': 'export const invoke = () => null;\n',
				'document/types.ts': 'export interface Phrase { id: string }\n',
				'text/names.ts': 'export const name = (s: string) => s;\n',
				'state/project.ts': "import type { Phrase } from '../document/types';\nimport { invoke } from '$lib/ipc';\nexport const p: Phrase[] = [];\n",
				// band imports the ground and state: it stands over state, not beside document.
				'band/metrics.ts': "import { p } from '$lib/state/project';\nimport { name } from '../text/names';\nexport const n = () => p.length;\n",
				'timeline/Lane.svelte': "<script lang=\"ts\">\n\tconst band = () => import('$lib/band/metrics');\n</script>\n",
				'app/connect.ts': "import '../timeline/Lane.svelte';\nimport '../document/types';\n"
			},
			floors: [['(lib)', 'document/', 'text/'], ['state/'], ['band/'], ['timeline/'], ['app/']]
		},
		{
			name: 'a folder nothing imports and that imports nothing, and test helpers left out',
			files: {
				'document/types.ts': 'export interface Phrase { id: string }\n',
				'components/Button.svelte': '<button>Valider</button>\n',
				'state/project.ts': "import type { Phrase } from '../document/types';\nexport const p: Phrase[] = [];\n",
				// A test and a test folder reach up or across: neither makes a floor.
				'document/types.test.ts': "import '../state/project';\n",
				'state/harness.ts': "import '../testing/fakeVault';\n",
				'testing/fakeVault.ts': "import '../state/project';\n"
			},
			floors: [['components/', 'document/'], ['state/']]
		}
	])('prints $name', ({ files, floors }) => {
		const run = printFloors(tree(files));
		expect(run.err).toBe('');
		expect(run.status).toBe(0);
		expect(printedFloors(run.out)).toEqual(floors);
	});

	it('prints no order when folders import each other, only the cycle', () => {
		const run = printFloors(
			tree({
				'state/project.ts': "import '../band/metrics';\n",
				'band/metrics.ts': "import '../state/project';\n"
			})
		);
		expect(run.status).toBe(1);
		expect(run.out).toBe('');
		expect(run.err).toContain('cycle band -> state -> band');
	});
});

describe('docs/architecture.md', { timeout: 120_000 }, () => {
	it('lists the floors the imports of ui/src/lib make, bottom first', () => {
		const run = printFloors(lib);
		expect(run.err).toBe('');
		expect(run.status).toBe(0);
		// On a failure: copy `node scripts/check-ui-floors.mjs --print-floors` into the list.
		expect(documentedFloors()).toEqual(printedFloors(run.out));
	});

	it('gives every folder of ui/src/lib one paragraph, and no folder more than five lines', () => {
		const paragraphsOf = (heading: string) =>
			section(heading)
				.join('\n')
				.split(/\n\s*\n/)
				.map((text) => text.trim().split('\n'));
		// A folder's paragraph opens with its name; what each file holds is in the folder's code.
		for (const lines of paragraphsOf('## Module map').filter((p) => p[0].startsWith('`'))) {
			expect(lines.length, `lines of the paragraph opening "${lines[0]}"`).toBeLessThanOrEqual(5);
		}
		const paragraphs = paragraphsOf('### The interface, ui/src/lib');
		const folders = readdirSync(lib)
			.filter((name) => statSync(join(lib, name)).isDirectory() && name !== 'testing')
			.sort();
		for (const folder of folders) {
			expect(paragraphs.filter((lines) => lines[0].startsWith(`\`${folder}/\``)).length, `paragraphs opening with ${folder}/`).toBe(1);
		}
	});
});
