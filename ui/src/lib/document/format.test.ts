import { describe, expect, it } from 'vitest';
import { ProjectFormatError, ProjectVersionTooNewError } from './errors';
import { makeDoc, phrase } from './fixtures/builders';
import { prepareProjectForSave, serialiseProject } from './serialise';
import { buildProjectTemplate } from './template';
import { formatTimecode, parseTimecode, roundHalfUp } from './timecode';
import { assertNotNewerFormat, targetVersion } from './version';

describe('timecodes', () => {
	it.each([
		[1.04, 3600, 25, '01:00:01:01'],
		[0, 0, 25, '00:00:00:00'],
		[59.99, 0, 25, '00:01:00:00'],
		[1.5, 0, 29.97, '00:00:01:15'],
		[3600 * 101 + 0.5, 0, 25, '101:00:00:13'],
		[0.02, 0, 25, '00:00:00:01']
	])('%s s with offset %s at %s fps is %s', (t, offset, fps, expected) => {
		expect(formatTimecode(t, offset, fps)).toBe(expected);
	});

	it.each([
		['01:00:01:01', 3600, 25, 1.04],
		['00:00:01', 0, 25, 0],
		['00:00:aa:01', 0, 25, 0],
		['00:00:01:00', 3600, 25, 0],
		['00:01:00:10', 0, 25, 60.4]
	])('reads %s (offset %s, %s fps) as %s s', (text, offset, fps, expected) => {
		expect(parseTimecode(text, offset, fps)).toBeCloseTo(expected, 9);
	});

	it('rounds halves up, also below zero', () => {
		expect([2.5, -2.5, -2.6, 0.49].map(roundHalfUp)).toEqual([3, -2, -3, 0]);
	});
});

describe('version rule', () => {
	it.each([
		['2.9.1', false, '2.9.1'],
		['2.9.1', true, '3.0.0'],
		['1.4.0', false, '2.7.0'],
		['2.7.0', false, '2.7.0'],
		['2.7.1', false, '2.7.1'],
		['2.6.9', false, '2.7.0'],
		['2.7.0', true, '3.0.0'],
		['3.4.2', false, '3.4.2'],
		['3.0.0', true, '3.0.0']
	])('%s (adaptation: %s) is written as %s', (version, adaptation, expected) => {
		expect(targetVersion(version, adaptation)).toBe(expected);
	});

	it.each(['x.1.0', '4.0.0', ''])('refuses %j in the migration', (version) => {
		expect(() => targetVersion(version, false)).toThrowError(
			new ProjectFormatError().message
		);
	});

	it('the newer-format check refuses a newer major and names the version', () => {
		const doc = makeDoc({ version: '4.0.0' });
		let error: unknown;
		try {
			assertNotNewerFormat(doc);
		} catch (e) {
			error = e;
		}
		expect(error).toBeInstanceOf(ProjectVersionTooNewError);
		const e = error as ProjectVersionTooNewError;
		expect(e.name).toBe('ProjectVersionTooNewError');
		expect(e.fileVersion).toBe('4.0.0');
		expect(e.message).toBe(
			"Ce projet a été créé avec une version plus récente de Velmaris (format 4.0.0). Mettez à jour l'application pour l'ouvrir."
		);
	});

	it.each([['3.9.9'], ['x.1.0']])('the newer-format check lets %s pass', (version) => {
		expect(() => assertNotNewerFormat(makeDoc({ version }))).not.toThrow();
	});

	it('values that are not objects pass the newer-format check', () => {
		for (const v of [null, 3, 'x', []]) expect(() => assertNotNewerFormat(v)).not.toThrow();
	});
});

describe('template and save preparation', () => {
	it('a new project has the template fields in order', () => {
		const doc = buildProjectTemplate('Mon projet', '  Alice  ', { defaultVolume: 80, boldByDefault: true });
		expect(Object.keys(doc)).toEqual([
			'metadata', 'video', 'timeline', 'phrases', 'roles', 'bookmarks', 'loops', 'customSigns', 'audio', 'export', 'ui'
		]);
		expect(doc.metadata).toMatchObject({ name: 'Mon projet', version: '2.7.0', status: 'en-preparation', author: 'Alice' });
		expect(doc.metadata.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
		expect(doc.metadata.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
		expect(doc.video.volume).toBe(80);
		expect(doc.export).toEqual({ forceBoldAll: true });
		expect(doc.timeline.tracks.map((t) => t.name)).toEqual(['Piste 1', 'Piste 2']);
		expect(doc.ui.hiddenRoleIds).toBeUndefined();
	});

	it('a blank author is left out; without the bold preference export is empty', () => {
		const doc = buildProjectTemplate('P', '   ');
		expect('author' in doc.metadata).toBe(false);
		expect(doc.export).toEqual({});
	});

	it('in and out points never reach the file and the document is not changed', () => {
		const doc = makeDoc({ phrases: [phrase({ startTime: 0, endTime: 1 })] });
		doc.timeline.inPoint = 3;
		doc.timeline.outPoint = 9;
		doc.metadata.version = '1.0.0';
		const text = serialiseProject(doc);
		expect(text).not.toContain('inPoint');
		expect(text).not.toContain('outPoint');
		expect(JSON.parse(text).metadata.version).toBe('2.7.0');
		expect(doc.timeline.inPoint).toBe(3);
		expect(doc.metadata.version).toBe('1.0.0');
	});

	it('two-space indentation, no trailing newline, key order kept', () => {
		const doc = makeDoc();
		const text = serialiseProject(doc);
		expect(text.startsWith('{\n  "metadata": {\n    "id"')).toBe(true);
		expect(text.endsWith('}')).toBe(true);
		expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(doc));
	});

	it('save refuses a newer major version', () => {
		expect(() => prepareProjectForSave(makeDoc({ version: '5.0.0' }))).toThrow(ProjectVersionTooNewError);
	});
});
