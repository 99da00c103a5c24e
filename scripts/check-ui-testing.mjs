#!/usr/bin/env node
// Fails when shipped interface code reaches a module's `testing` object. A module keeps the hooks
// only its tests need (back to a fresh state, a look inside, a wait for its writes) in one exported
// `testing` object, so shipped code must never hold one: not by a named import or re-export, not
// through a namespace import (`ns.testing`), a dynamic import (`(await import(…)).testing`,
// `const { testing } = await import(…)`), nor by a star re-export of a module that has one, which
// would put it on the re-exporting module's face. Only the interface's own modules count ($lib/…
// and relative specifiers).
//
// Shipped code is every .ts and .svelte file under the lib folder and, beside it, SvelteKit's
// routes/, params/ and hooks files; tests and test helpers are left out by the rule the floors
// check uses.
//
//   node scripts/check-ui-testing.mjs [lib folder]     (default: ui/src/lib beside this script)
//
// Exit 0 when no shipped file uses a testing object; 1 with each use ("file:line …", the file named
// from the lib folder's parent: lib/…, routes/…) on standard error.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sourceFiles, withoutComments } from './check-ui-floors.mjs';

const SIBLING_FOLDERS = ['routes', 'params'];
const SIBLING_FILES = ['hooks.ts', 'hooks.client.ts', 'hooks.server.ts'];
const TESTING = 'testing';

const BEFORE = String.raw`(?:^|[^.\w$])`;
const SPEC = String.raw`\s*['"\x60]([^'"\x60]+)['"\x60]`;
// import { a, testing as t } from '…' · import type { … } · import D, { … } · export { … } from '…'
const NAMED = new RegExp(String.raw`${BEFORE}(import|export)\s+(?:type\s+)?(?:[\w$]+\s*,\s*)?\{([^{}]*)\}\s*from${SPEC}`, 'g');
// import * as ns from '…' · import D, * as ns from '…'
const NAMESPACE = new RegExp(String.raw`${BEFORE}import\s+(?:type\s+)?(?:[\w$]+\s*,\s*)?\*\s*as\s+([\w$]+)\s+from${SPEC}`, 'g');
// (await import('…')).testing · import('…').testing
const DYNAMIC_MEMBER = new RegExp(String.raw`${BEFORE}import\s*\(${SPEC}\s*\)\s*\)?\s*(?:\?\.|\.)\s*${TESTING}\b`, 'g');
// const { testing } = await import('…')
const DYNAMIC_DESTRUCTURED = new RegExp(String.raw`\{([^{}]*)\}\s*=\s*(?:await\s+)?import\s*\(${SPEC}\s*\)`, 'g');
// export * from '…' (not `export * as ns`, which keeps the object behind its own name)
const STAR = new RegExp(String.raw`${BEFORE}export\s+\*\s+from${SPEC}`, 'g');
const DECLARES = new RegExp(String.raw`${BEFORE}export\s+(?:const|let|var|function)\s+${TESTING}\b|${BEFORE}export\s*\{[^}]*\b${TESTING}\b[^}]*\}`);

const ours = (spec) => spec === '$lib' || spec.startsWith('$lib/') || spec.startsWith('.');

/** Whether a `{ … }` list of import, export or destructuring names takes `testing`. */
function takesTesting(list) {
	return list
		.split(',')
		.map((item) => item.trim().replace(/^type\s+/, ''))
		.some((item) => item.split(/\s+as\s+|\s*:\s*/)[0].trim() === TESTING);
}

function resolveModule(lib, file, spec) {
	const base = spec.startsWith('$lib') ? join(lib, spec.slice(5)) : resolve(dirname(file), spec);
	for (const candidate of [base, `${base}.ts`, `${base}.js`, join(base, 'index.ts'), join(base, 'index.js')]) {
		if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
	}
	return null;
}

/** Whether a module exports a testing object, itself or through its star re-exports. */
function exportsTesting(lib, file, seen = new Set()) {
	if (seen.has(file)) return false;
	seen.add(file);
	const text = withoutComments(readFileSync(file, 'utf8'));
	if (DECLARES.test(text)) return true;
	for (const match of text.matchAll(STAR)) {
		if (!ours(match[1])) continue;
		const target = resolveModule(lib, file, match[1]);
		if (target && exportsTesting(lib, target, seen)) return true;
	}
	return false;
}

function* shippedFiles(lib) {
	yield* sourceFiles(lib);
	const parent = dirname(lib);
	for (const name of SIBLING_FOLDERS) {
		const dir = join(parent, name);
		if (existsSync(dir) && statSync(dir).isDirectory()) yield* sourceFiles(dir);
	}
	for (const name of SIBLING_FILES) {
		const path = join(parent, name);
		if (existsSync(path) && statSync(path).isFile()) yield path;
	}
}

const lineAt = (text, index) => text.slice(0, index).split('\n').length;
// The matches that start with the character before the keyword point one past it.
const keywordAt = (match) => match.index + (/^[^\w$]/.test(match[0]) ? 1 : 0);

/** Every use of a testing object in one shipped file's text: { line, what }. */
export function testingUses(lib, file, source) {
	const text = withoutComments(source);
	const uses = [];
	for (const match of text.matchAll(NAMED)) {
		const [, keyword, list, spec] = match;
		if (ours(spec) && takesTesting(list)) {
			uses.push({ line: lineAt(text, keywordAt(match)), what: `${keyword === 'import' ? 'imports' : 're-exports'} the testing object of ${spec}` });
		}
	}
	for (const match of text.matchAll(NAMESPACE)) {
		const [, name, spec] = match;
		if (!ours(spec)) continue;
		const member = new RegExp(String.raw`(?:^|[^.\w$])${name.replace(/\$/g, '\\$')}\s*(?:(?:\?\.|\.)\s*${TESTING}\b|(?:\?\.)?\[\s*['"\x60]${TESTING}['"\x60]\s*\])`, 'g');
		for (const use of text.matchAll(member)) {
			uses.push({ line: lineAt(text, keywordAt(use)), what: `uses the testing object of ${spec} (${name}.${TESTING})` });
		}
	}
	for (const match of text.matchAll(DYNAMIC_MEMBER)) {
		if (ours(match[1])) uses.push({ line: lineAt(text, keywordAt(match)), what: `imports the testing object of ${match[1]}` });
	}
	for (const match of text.matchAll(DYNAMIC_DESTRUCTURED)) {
		const [, list, spec] = match;
		if (ours(spec) && takesTesting(list)) uses.push({ line: lineAt(text, match.index), what: `imports the testing object of ${spec}` });
	}
	for (const match of text.matchAll(STAR)) {
		const spec = match[1];
		if (!ours(spec)) continue;
		const target = resolveModule(lib, file, spec);
		if (target && exportsTesting(lib, target)) {
			uses.push({ line: lineAt(text, keywordAt(match)), what: `re-exports the testing object of ${spec} (export *)` });
		}
	}
	return uses.sort((a, b) => a.line - b.line);
}

/** Every use of a testing object in shipped code: "file:line what", file from lib's parent. */
export function checkTesting(lib) {
	const parent = dirname(lib);
	const problems = [];
	let files = 0;
	for (const file of shippedFiles(lib)) {
		files += 1;
		const name = relative(parent, file).split(sep).join('/');
		for (const { line, what } of testingUses(lib, file, readFileSync(file, 'utf8'))) problems.push(`${name}:${line} ${what}`);
	}
	return { files, problems };
}

const invoked = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (invoked) {
	const here = dirname(fileURLToPath(import.meta.url));
	const lib = resolve(process.argv[2] ?? join(here, '..', 'ui', 'src', 'lib'));
	const { files, problems } = checkTesting(lib);
	if (problems.length === 0) {
		console.log(`ui testing: ${files} shipped files, none uses a testing object`);
		process.exit(0);
	}
	for (const problem of problems) console.error(`ui testing: ${problem}`);
	console.error("ui testing: a module's testing object is for tests and test helpers only");
	process.exit(1);
}
