import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	convertDetxToProject,
	countPhrasesAfterSplit,
	decodeDetxBytes,
	detxImporter,
	hasSplitCandidates,
	parseDetxText
} from './detx';
import { resetImportServices, setImportServices } from './services';

const xml = (body: string, header = '<videofile timestamp="10:00:00:00">C:\\films\\ep01.mov</videofile>', roles = '') =>
	`<?xml version="1.0" encoding="UTF-8"?><detx><header><cappella version="4.0"/>${header}</header>` +
	`<roles>${roles}</roles><body>${body}</body></detx>`;

const ls = (tc: string, extra = '') => `<lipsync timecode="${tc}"${extra}/>`;

afterEach(() => {
	resetImportServices();
	vi.restoreAllMocks();
});

describe('DETX lines', () => {
	it.each([
		{
			name: 'in_open then an off-linked mark before the first text',
			line: `<line role="r1" track="0">${ls('10:00:01:00', ' type="in_open"')}${ls('10:00:02:00', ' link="off"')}<text>Oui</text>${ls('10:00:03:00')}<text> bien</text>${ls('10:00:04:00', ' type="out_open"')}</line>`,
			segments: [
				['Oui', '10:00:01:00', '10:00:02:00'],
				[' bien', '10:00:03:00', '10:00:04:00']
			],
			span: ['10:00:01:00', '10:00:04:00']
		},
		{
			name: 'no lipsync at all',
			line: '<line role="r1"><text>Seul</text></line>',
			segments: [['Seul', '01:00:00:00', '01:00:00:00']],
			span: ['01:00:00:00', '01:00:00:00']
		},
		{
			name: 'trailing text after a mark later than the out mark',
			line: `<line role="r1">${ls('10:00:01:00', ' type="in_open"')}<text>A</text>${ls('10:00:03:00', ' type="out_open"')}${ls('10:00:05:00')}<text>B</text></line>`,
			segments: [
				['A', '10:00:01:00', '10:00:03:00'],
				['B', '10:00:05:00', '10:00:05:00']
			],
			span: ['10:00:01:00', '10:00:05:00']
		}
	])('$name', ({ line, segments, span }) => {
		const data = parseDetxText(xml(line));
		const l = data.lines[0];
		expect(l.segments.map((s) => [s.text, s.startTC, s.endTC])).toEqual(segments);
		expect([l.startTC, l.endTC]).toEqual(span);
	});

	it('reads the header defaults and refuses a file without header or with broken XML', () => {
		const data = parseDetxText('<detx><header/></detx>');
		expect(data.header).toEqual({
			version: 'unknown',
			videoFile: '',
			videoStartTimestamp: '00:00:00:00',
			lastPosition: { timecode: '00:00:00:00', track: 0 }
		});
		expect(() => parseDetxText('<detx><body/></detx>')).toThrow('Header manquant dans le fichier DETX');
		expect(() => parseDetxText('<detx><header></detx>')).toThrow(/^Erreur de parsing XML: /);
	});
});

describe('DETX conversion', () => {
	it('adds the header offset back in timecodes, caps tracks at 8 with one warning, numbers loops', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const lines = Array.from(
			{ length: 12 },
			(_, i) => `<line role="r${i % 2}" track="${i}">${ls(`10:00:${String(5 + i).padStart(2, '0')}:00`)}<text>L${i}</text>${ls(`10:00:${String(6 + i).padStart(2, '0')}:00`)}</line>`
		).join('');
		const markers = '<loop timecode="10:00:05:00"/><loop timecode="10:00:05:00"/><loop timecode="10:00:10:00"/><shot timecode="10:00:07:12"/>';
		const roles = '<role id="r0" name="Marc" color="#ff0000"/><role id="r1" name="Léa"/>';
		const doc = convertDetxToProject(parseDetxText(xml(lines + markers, undefined, roles)), 'Épisode 1');

		expect(doc.timeline.startTimecodeOffset).toBe(36000);
		expect(doc.phrases[0]).toMatchObject({ startTime: 5, endTime: 6, startTC: '10:00:05:00', text: 'L0', trackId: 0 });
		expect(doc.timeline.tracks.map((t) => t.name)).toEqual(['Piste 1', 'Piste 2', 'Piste 3', 'Piste 4', 'Piste 5', 'Piste 6', 'Piste 7', 'Piste 8']);
		expect(doc.phrases.slice(8).map((p) => p.trackId)).toEqual([7, 7, 7, 7]);
		expect(warn).toHaveBeenCalledTimes(1);
		expect(warn.mock.calls[0][0]).toBe('[detx-import] Detx references track 11; capping to 7, phrases on higher tracks will be clamped');
		expect(doc.timeline.totalDuration).toBe(27);
		expect(doc.roles.map((r) => [r.name, r.color, r.sortOrder])).toEqual([
			['Marc', '#ff0000', 0],
			['Léa', '#000000', 1]
		]);
		// The first of two markers at one time gives an empty loop; its position still counts.
		expect(doc.loops.map((l) => [l.startTime, l.endTime, l.autoNumber])).toEqual([
			[5, 10, 2],
			[10, 27, 3]
		]);
		expect(doc.loops[0].roleIds).toEqual(['r0', 'r1']);
		expect(doc.bookmarks[0]).toMatchObject({ timecodeString: '10:00:07:12', source: 'auto' });
		expect(doc.bookmarks[0].timecode).toBeCloseTo(7.48, 9);
		expect(doc.video.source).toMatchObject({ path: 'C:\\films\\ep01.mov', filename: 'ep01.mov', fps: 25 });
	});

	it('gives two tracks to a file whose lines all use track 0', () => {
		const doc = convertDetxToProject(parseDetxText(xml(`<line>${ls('00:00:01:00')}<text>A</text>${ls('00:00:02:00')}</line>`, '')), 'P');
		expect(doc.timeline.tracks).toHaveLength(2);
		expect(doc.video.source).toBeUndefined();
	});

	// Segments: A 1-2 s, blank 2-3 s, B 3-4 s (a pause of exactly 1 s after A's end... measured from the
	// group's largest end), blank 5-6 s.
	const splitLine = `<line role="r">${ls('00:00:01:00')}<text>A</text>${ls('00:00:02:00')}<text> </text>${ls('00:00:03:00')}<text>B</text>${ls('00:00:04:00')}<text> </text>${ls('00:00:06:00')}</line>`;

	it.each([
		{ threshold: 0, phrases: [['A B ', 1, 6]] },
		{ threshold: 1, phrases: [['A', 1, 2], ['B', 3, 4]] },
		{ threshold: 1.04, phrases: [['A B ', 1, 6]] }
	])('split threshold $threshold', ({ threshold, phrases }) => {
		const doc = convertDetxToProject(parseDetxText(xml(splitLine, '')), 'P', { splitGapSeconds: threshold });
		expect(doc.phrases.map((p) => [p.text, p.startTime, p.endTime])).toEqual(phrases);
	});

	it('counts split candidates and refuses an invalid threshold', () => {
		const data = parseDetxText(xml(splitLine + splitLine, ''));
		expect(countPhrasesAfterSplit(data.lines, 1)).toBe(4);
		expect(countPhrasesAfterSplit(data.lines, 0)).toBe(2);
		expect(hasSplitCandidates(data.lines)).toBe(true);
		expect(hasSplitCandidates(parseDetxText(xml(splitLine, '')).lines)).toBe(false);
		expect(() => convertDetxToProject(data, 'P', { splitGapSeconds: -1 })).toThrow(
			'La pause minimale doit être un nombre positif ou nul.'
		);
	});
});

describe('DETX bytes', () => {
	const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
	const utf16le = (text: string) => {
		const out = new Uint8Array(2 + text.length * 2);
		out[0] = 0xff;
		out[1] = 0xfe;
		for (let i = 0; i < text.length; i++) out[2 + i * 2] = text.charCodeAt(i);
		return out;
	};
	const body = '<detx><header/><roles><role id="1" name="Hélène"/></roles></detx>';

	it.each([
		{ name: 'declared ISO-8859-1', bytes: latin1(`<?xml version="1.0" encoding="ISO-8859-1"?>${body}`) },
		{ name: 'declared windows-1252', bytes: latin1(`<?xml version="1.0" encoding="windows-1252"?>${body}`) },
		{ name: 'UTF-8 with a BOM', bytes: new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(body)]) },
		{ name: 'UTF-8 without declaration', bytes: new TextEncoder().encode(body) },
		{ name: 'UTF-16 with a BOM', bytes: utf16le(`<?xml version="1.0" encoding="UTF-16"?>${body}`) }
	])('$name keeps its accents through parseDetxFile', async ({ bytes }) => {
		expect(decodeDetxBytes(bytes)).toContain('Hélène');
		setImportServices({ readBytes: async () => bytes });
		const data = await detxImporter.parseDetxFile('/scripts/ep.detx');
		expect(data.roles[0].name).toBe('Hélène');
	});

	it('passes a read failure on with the parse prefix', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		setImportServices({ readBytes: async () => new TextEncoder().encode('<detx>') });
		await expect(detxImporter.parseDetxFile('/x.detx')).rejects.toThrow(/^Impossible de parser le fichier DETX: Erreur de parsing XML: /);
	});
});
