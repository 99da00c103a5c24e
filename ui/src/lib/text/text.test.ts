import { describe, expect, it } from 'vitest';
import { baseName, clipFilenameFromPath, durationText, errorText, fileNameComponent, frenchDurationText, isSafeIdComponent } from './index';
import { isValidProjectId } from '../playback/mediaUrls';
import { isSafeSeriesId } from '../home/seriesModel';
import { fileSlug } from './slug';

describe('path pieces', () => {
	// One rule for every id that names a file: the project checks and the series files agree.
	it.each<[unknown, boolean]>([
		['p1', true],
		['a.b', true],
		['.hidden', true],
		['épisode 12', true],
		['x'.repeat(200), true],
		['\u00a0', true],
		['', false],
		['.', false],
		['..', false],
		['a..b', false],
		['a/b', false],
		['a\\b', false],
		['p1:', false],
		['A\u0000', false],
		['\u0000', false],
		['a\nb', false],
		['\t', false],
		['\u001f', false],
		['\u007f', false],
		['\u0085', false],
		[42, false],
		[null, false]
	])('id %j accepted: %s', (id, accepted) => {
		expect(isSafeIdComponent(id)).toBe(accepted);
		expect(isSafeSeriesId(id)).toBe(accepted);
		if (typeof id === 'string') expect(isValidProjectId(id)).toBe(accepted);
	});

	it.each([
		['/films/scène.mov', 'scène.mov', 'scène.mov'],
		['C:\\films\\scène.mov', 'scène.mov', 'scène.mov'],
		['/films//a.mp4', 'a.mp4', 'a.mp4'],
		['/films/', 'films', 'films'],
		['a.mp4', 'a.mp4', 'a.mp4'],
		['/films/..', '..', null],
		['/films/.', '.', null],
		['', '', null],
		['///', '', null]
	])('%s: base name %s, file name %s', (path, base, file) => {
		expect(baseName(path)).toBe(base);
		expect(fileNameComponent(path)).toBe(file);
	});

	it.each([
		['/data/clips/p1/a.mp4', 'p1', 'a.mp4'],
		['C:\\Users\\x\\clips\\P1\\extrait-x.mp4', 'P1', 'extrait-x.mp4'],
		['/data/media/clips//P1//a.mp4', 'P1', 'a.mp4'],
		['/data/clips/p2/a.mp4', 'p1', null],
		['/data/other/p1/a.mp4', 'p1', null],
		['/data/clips/p1/..', 'p1', null],
		['/data/clips/p1/.', 'p1', null],
		['/data/clips/p1/', 'p1', null],
		['clips/p1', 'p1', null],
		['/clips/p1/sub/a.mp4', 'p1', null]
	])('the clip file of %s for %s is %s', (path, id, name) => expect(clipFilenameFromPath(path, id)).toBe(name));
});

describe('texts', () => {
	it.each([
		[0, '0s'],
		[42.9, '42s'],
		[125, '2min 5s'],
		[3600, '1h 0min'],
		[3725, '1h 2min'],
		[-5, '0s'],
		[Number.NaN, '0s'],
		[Number.POSITIVE_INFINITY, '0s']
	])('%d s read %s', (s, text) => expect(durationText(s)).toBe(text));

	it.each([
		[0, '0 s'],
		[42.9, '42 s'],
		[240, '4 min 00 s'],
		[125, '2 min 05 s'],
		[3725, '1 h 02 min'],
		[Number.NaN, '0 s']
	])('%d s read %s in French notation', (s, text) => expect(frenchDurationText(s)).toBe(text));

	it.each([
		[new Error('Disque plein'), 'Disque plein'],
		['Fichier introuvable', 'Fichier introuvable'],
		[{ message: 'Accès refusé', code: 13 }, 'Accès refusé'],
		[42, '42'],
		[null, 'null'],
		[undefined, 'undefined']
	])('the text of %o is %s', (err, text) => expect(errorText(err)).toBe(text));
});

describe('file names made from a name', () => {
	it.each([
		['Épisode 12 – L’usine', 'episode-12-lusine'],
		['Cœur de l’été', 'coeur-de-lete'],
		['Straße Ærø', 'strasse-aero']
	])('an export slug of %s spells its letters in ASCII', (name, slug) => {
		expect(fileSlug(name)).toBe(slug);
	});
});
