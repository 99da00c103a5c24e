// The shared video's state is written by playback alone: outside playback/ its stores are the
// read-only ones of sharedVideo.ts, and no shipped file reaches the writable ones.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import * as face from './sharedVideo';
import * as stores from './sharedVideoStores';

const lib = resolve(__dirname, '..');

/** The shipped .ts and .svelte files under a folder (tests and test helpers left out). */
function* shipped(dir: string): Generator<string> {
	for (const entry of readdirSync(dir, { withFileTypes: true })) {
		const path = join(dir, entry.name);
		if (entry.isDirectory()) {
			if (!['testing', '__tests__', 'fixtures'].includes(entry.name)) yield* shipped(path);
		} else if (/\.(ts|svelte)$/.test(entry.name) && !/\.(test|spec|bench)\.ts$|(^|\/)(testHarness|testing)\.ts$/.test(entry.name)) {
			yield path;
		}
	}
}
const SPEC = /(?:from\s*|import\s*\(\s*)['"]([^'"]+)['"]/g;

describe('the shared video state', () => {
	it('offers no write to the modules outside playback', () => {
		const shown = Object.entries(face).filter(([name]) => name in stores);
		expect(shown.length).toBe(Object.keys(stores).length);
		for (const [name, store] of shown) {
			expect(Object.keys(store as object), name).toEqual(['subscribe']);
		}
	});

	it('is imported writable by playback/ alone', () => {
		const outside: string[] = [];
		for (const file of shipped(lib)) {
			const rel = relative(lib, file).split(sep).join('/');
			if (rel.startsWith('playback/')) continue;
			for (const [, spec] of readFileSync(file, 'utf8').matchAll(SPEC)) {
				const target = spec.startsWith('$lib/') ? resolve(lib, spec.slice(5)) : spec.startsWith('.') ? resolve(dirname(file), spec) : '';
				if (target === resolve(lib, 'playback/sharedVideoStores')) outside.push(rel);
			}
		}
		expect(outside).toEqual([]);
	});
});
