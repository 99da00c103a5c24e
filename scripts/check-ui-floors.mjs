#!/usr/bin/env node
// Fails when two top folders of ui/src/lib import each other, directly or through others: the
// interface's folders form floors and every import points down. lib's own files count as one more
// folder. app/ is the composition root: it may import any folder, and only the routes (outside
// lib) import it. Tests and test helpers are left out, since they may reach across floors to set a
// scene up.
//
//   node scripts/check-ui-floors.mjs [lib folder]     (default: ui/src/lib beside this script)
//   node scripts/check-ui-floors.mjs --print-floors [lib folder]
//
// Exit 0 when the floors hold; 1 with every offending import chain on standard error. With
// --print-floors it prints the floors bottom first, one line each ("floor 3: shell/"): a folder
// stands one floor above the highest folder it imports, so the order follows from the imports
// alone and docs/architecture.md's list can be compared with it.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT_FOLDER = 'app';
// lib's own files (the IPC client, the automation hooks): the floor under every folder.
const GROUND = '(lib)';
const TEST_FOLDERS = new Set(['testing', '__tests__', 'fixtures']);
const TEST_FILE = /\.(test|spec|bench)\.(ts|js)$|(^|\/)testHarness\.ts$|(^|\/)testing\.ts$/;

/** The .ts and .svelte files under a folder, tests and test helpers left out. */
export function* sourceFiles(dir) {
	for (const name of readdirSync(dir).sort()) {
		const path = join(dir, name);
		if (statSync(path).isDirectory()) {
			if (!TEST_FOLDERS.has(name)) yield* sourceFiles(path);
		} else if (/\.(ts|svelte)$/.test(name) && !TEST_FILE.test(name)) {
			yield path;
		}
	}
}

// A comment may mention an import that is not there. Only comments that open a line are blanked
// (newlines kept, so lines still count): a "//" or "/*" inside a string is never taken for one.
const COMMENT = /(^|\n)([ \t]*)(\/\/[^\n]*|\/\*[\s\S]*?\*\/|<!--[\s\S]*?-->)/g;
const blank = (text) => text.replace(/[^\n]/g, ' ');
export function withoutComments(text) {
	return text.replace(COMMENT, (_match, start, indent, comment) => start + indent + blank(comment));
}

// Static imports and re-exports (type-only ones too: they tie the folders as much), bare imports
// for effect and dynamic imports.
const IMPORT = /(?:^|[^.\w$])(?:import|export)\s+(?:type\s+)?[\w$*{][^'"`;]*?\sfrom\s*['"]([^'"]+)['"]|(?:^|[^.\w$])import\s*\(\s*['"`]([^'"`]+)['"`]\s*\)|(?:^|[^.\w$])import\s+['"]([^'"]+)['"]/g;

/** Every import specifier of a source text, with its line. */
export function importsOf(text) {
	const clean = withoutComments(text);
	const out = [];
	for (const match of clean.matchAll(IMPORT)) {
		const spec = match[1] ?? match[2] ?? match[3];
		const line = clean.slice(0, match.index).split('\n').length + (match[0].startsWith('\n') ? 1 : 0);
		out.push({ spec, line });
	}
	return out;
}

/**
 * The folder graph of a lib tree: for each top folder, the folders it imports and, for each, the
 * import lines that do it ("file:line spec").
 */
export function floorGraph(lib) {
	const floorOf = (path) => {
		const rel = relative(lib, path);
		if (rel.startsWith('..')) return null;
		const parts = rel.split(sep);
		return parts.length > 1 ? parts[0] : GROUND;
	};
	const edges = new Map();
	for (const file of sourceFiles(lib)) {
		const from = floorOf(file);
		if (!from) continue;
		for (const { spec, line } of importsOf(readFileSync(file, 'utf8'))) {
			let target = null;
			if (spec === '$lib' || spec.startsWith('$lib/')) target = join(lib, spec.slice(5));
			else if (spec.startsWith('.')) target = resolve(dirname(file), spec);
			if (!target) continue;
			const to = floorOf(target);
			if (!to || to === from) continue;
			if (!edges.has(from)) edges.set(from, new Map());
			const targets = edges.get(from);
			if (!targets.has(to)) targets.set(to, []);
			targets.get(to).push(`${relative(lib, file).split(sep).join('/')}:${line} ${spec}`);
		}
	}
	return edges;
}

// Tarjan's strongly connected components: a component of two folders or more is a cycle.
function components(edges) {
	let index = 0;
	const stack = [];
	const state = new Map();
	const found = [];
	const visit = (node) => {
		state.set(node, { index, low: index, onStack: true });
		index += 1;
		stack.push(node);
		for (const next of edges.get(node)?.keys() ?? []) {
			if (!state.has(next)) {
				visit(next);
				state.get(node).low = Math.min(state.get(node).low, state.get(next).low);
			} else if (state.get(next).onStack) {
				state.get(node).low = Math.min(state.get(node).low, state.get(next).index);
			}
		}
		if (state.get(node).low === state.get(node).index) {
			const component = [];
			let member;
			do {
				member = stack.pop();
				state.get(member).onStack = false;
				component.push(member);
			} while (member !== node);
			if (component.length > 1) found.push(component.sort());
		}
	};
	for (const node of [...edges.keys()].sort()) if (!state.has(node)) visit(node);
	return found;
}

// The shortest way back from `to` to `from` inside one component (breadth first).
function pathBack(edges, members, from, to) {
	const previous = new Map([[to, null]]);
	const queue = [to];
	while (queue.length) {
		const node = queue.shift();
		if (node === from) break;
		for (const next of [...(edges.get(node)?.keys() ?? [])].sort()) {
			if (members.has(next) && !previous.has(next)) {
				previous.set(next, node);
				queue.push(next);
			}
		}
	}
	const path = [];
	for (let node = from; node !== null; node = previous.get(node)) path.unshift(node);
	return path;
}

// The chain as it reads from its alphabetically first folder, so one cycle is listed once.
function canonical(chain) {
	const ring = chain.slice(0, -1);
	const first = ring.indexOf([...ring].sort()[0]);
	const turned = [...ring.slice(first), ...ring.slice(0, first)];
	return [...turned, turned[0]];
}

/**
 * What breaks the floors: each group of folders that import each other, with its cycles (the
 * shortest way back through each import inside the group) and the import lines of each step; and
 * every import of the composition root from inside lib.
 */
export function checkFloors(lib) {
	const edges = floorGraph(lib);
	const problems = [];
	for (const [from, targets] of [...edges].sort(([a], [b]) => a.localeCompare(b))) {
		const imports = targets.get(ROOT_FOLDER);
		if (imports && from !== ROOT_FOLDER) problems.push({ kind: 'root', folders: [from], cycles: [], steps: [[from, ROOT_FOLDER, imports]] });
	}
	for (const component of components(edges)) {
		const members = new Set(component);
		const cycles = new Map();
		const steps = [];
		for (const from of component) {
			for (const to of [...(edges.get(from)?.keys() ?? [])].sort()) {
				if (!members.has(to)) continue;
				steps.push([from, to, edges.get(from).get(to)]);
				const chain = canonical([from, ...pathBack(edges, members, from, to)]);
				cycles.set(chain.join(' -> '), chain);
			}
		}
		problems.push({ kind: 'cycle', folders: component, cycles: [...cycles.values()], steps });
	}
	const folders = new Set([...edges.keys(), ...[...edges.values()].flatMap((t) => [...t.keys()])]);
	return { folders: folders.size, problems };
}

/**
 * The floors, bottom first: each folder one floor above the highest folder it imports (those
 * importing no other folder on the ground floor). Test folders are no floor: a shipped file that
 * imports one is the test-file check's business, not the layering's.
 */
export function floorOrder(lib) {
	const edges = floorGraph(lib);
	const folders = new Set([...edges.keys(), ...[...edges.values()].flatMap((t) => [...t.keys()])]);
	// A folder that imports no other and that none imports is a floor of its own too.
	for (const file of sourceFiles(lib)) {
		const parts = relative(lib, file).split(sep);
		folders.add(parts.length > 1 ? parts[0] : GROUND);
	}
	const height = new Map();
	const heightOf = (folder) => {
		if (!height.has(folder)) {
			const below = [...(edges.get(folder)?.keys() ?? [])].filter((to) => !TEST_FOLDERS.has(to));
			height.set(folder, below.length ? 1 + Math.max(...below.map(heightOf)) : 0);
		}
		return height.get(folder);
	};
	const floors = [];
	for (const folder of [...folders].filter((f) => !TEST_FOLDERS.has(f)).sort()) {
		(floors[heightOf(folder)] ??= []).push(folder);
	}
	return floors.filter(Boolean);
}

const folderName = (folder) => (folder === GROUND ? folder : `${folder}/`);

/** One line per floor, bottom first: "floor 1: (lib) components/ text/". */
export function describeFloors(floors) {
	return floors.map((members, i) => `floor ${i + 1}: ${members.map(folderName).join(' ')}`).join('\n');
}

const SHOWN_LINES = 3;

/** The report a person reads: each group, its cycles, then each import between its folders. */
export function describeProblems(problems) {
	const out = [];
	for (const { kind, folders, cycles, steps } of problems) {
		out.push(
			kind === 'root'
				? `ui floors: ${folders[0]} imports the composition root ${ROOT_FOLDER}/ (only the routes may)`
				: `ui floors: these folders import each other: ${folders.join(', ')}`
		);
		for (const chain of cycles) out.push(`  cycle ${chain.join(' -> ')}`);
		for (const [from, to, lines] of steps) {
			for (const line of lines.slice(0, SHOWN_LINES)) out.push(`  ${from} -> ${to}  ${line}`);
			if (lines.length > SHOWN_LINES) out.push(`  ${from} -> ${to}  (${lines.length - SHOWN_LINES} more)`);
		}
	}
	return out.join('\n');
}

const invoked = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (invoked) {
	const here = dirname(fileURLToPath(import.meta.url));
	const args = process.argv.slice(2);
	const printFloors = args[0] === '--print-floors';
	const lib = resolve((printFloors ? args[1] : args[0]) ?? join(here, '..', 'ui', 'src', 'lib'));
	const { folders, problems } = checkFloors(lib);
	if (problems.length === 0) {
		// Heights only mean something once no folders import each other.
		console.log(printFloors ? describeFloors(floorOrder(lib)) : `ui floors: ${folders} folders, every import points down`);
		process.exit(0);
	}
	console.error(describeProblems(problems));
	process.exit(1);
}
