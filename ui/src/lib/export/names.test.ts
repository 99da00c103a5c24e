import { describe, expect, it } from 'vitest';
import { exportBaseName, safeFileName } from './names';

describe('exportBaseName', () => {
	it.each([
		['typed name kept, trimmed', '  Épisode 1 ', 'Projet', 'Épisode 1'],
		['separators cannot leave the folder', '../../x', 'Projet', '..-..-x'],
		['backslash and slash', 'a\\b/c', 'Projet', 'a-b-c'],
		['control characters', 'a\u0000b\nc\u0085', 'Projet', 'a-b-c-'],
		['dots only falls back to the slug', '..', 'Mon Projet é', 'mon-projet-e'],
		['empty falls back to the slug', '   ', 'Mon Projet', 'mon-projet'],
		['nothing usable gives the default', '.', '***', 'rezeru']
	])('%s', (_label, typed, name, expected) => {
		expect(exportBaseName({ metadata: { name }, export: { outputFilename: typed } })).toBe(expected);
	});

	it('reads a project without export settings', () => {
		expect(exportBaseName({ metadata: { name: 'Film' } })).toBe('film');
		expect(exportBaseName({})).toBe('rezeru');
	});
});

describe('safeFileName', () => {
	it.each([
		['Film/VF', 'Film-VF'],
		['..', 'rezeru'],
		['  nom  ', 'nom']
	])('%s → %s', (text, expected) => {
		expect(safeFileName(text)).toBe(expected);
	});
});
