import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	convertDetx,
	convertDetxToProject,
	DETX_DTD_REFUSED,
	detxWarningsNotice,
	countPhrasesAfterSplit,
	decodeDetxBytes,
	detxImporter,
	hasSplitCandidates,
	parseDetxText
} from './detx';
import { testing as importServicesTesting } from './services';

const xml = (body: string, header = '<videofile timestamp="10:00:00:00">C:\\films\\ep01.mov</videofile>', roles = '') =>
	`<?xml version="1.0" encoding="UTF-8"?><detx><header><cappella version="4.0"/>${header}</header>` +
	`<roles>${roles}</roles><body>${body}</body></detx>`;

const ls = (tc: string, extra = '') => `<lipsync timecode="${tc}"${extra}/>`;

afterEach(() => {
	importServicesTesting.reset();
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
		importServicesTesting.use({ readBytes: async () => bytes });
		const data = await detxImporter.parseDetxFile('/scripts/ep.detx');
		expect(data.roles[0].name).toBe('Hélène');
	});

	it('passes a read failure on with the parse prefix', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		importServicesTesting.use({ readBytes: async () => new TextEncoder().encode('<detx>') });
		await expect(detxImporter.parseDetxFile('/x.detx')).rejects.toThrow(/^Impossible de parser le fichier DETX: Erreur de parsing XML: /);
	});
});

describe('hostile DETX files', () => {
	const laughs = (levels: number) => {
		let decl = '<!ENTITY l0 "ha">';
		for (let i = 1; i <= levels; i++) decl += `<!ENTITY l${i} "${`&l${i - 1};`.repeat(10)}">`;
		return `<?xml version="1.0"?><!DOCTYPE detx [${decl}]><detx><header/><roles><role id="r" name="&l${levels};"/></roles></detx>`;
	};

	it.each([
		['nested entities', laughs(9)],
		['an internal DOCTYPE without entities', '<?xml version="1.0"?><!DOCTYPE detx><detx><header/></detx>'],
		['an external DOCTYPE', '<!DOCTYPE detx SYSTEM "file:///etc/passwd"><detx><header/></detx>'],
		['an entity declared in lower case', '<!doctype detx [<!entity x "y">]><detx><header/></detx>']
	])('%s is refused before parsing with its French reason', async (_n, text) => {
		expect(() => parseDetxText(text)).toThrow(DETX_DTD_REFUSED);
		vi.spyOn(console, 'error').mockImplementation(() => {});
		importServicesTesting.use({ readBytes: async () => new TextEncoder().encode(text) });
		await expect(detxImporter.parseDetxFile('/x.detx')).rejects.toThrow(`Impossible de parser le fichier DETX: ${DETX_DTD_REFUSED}`);
	});

	it('two roles with one id and roles without id get distinct ids; lines keep the first role of their id', () => {
		const roles = '<role id="r0" name="Marc"/><role id="r0" name="Léa"/><role name="Sans id"/><role id="" name="Vide"/>';
		const body = `<line role="r0">${ls('00:00:01:00')}<text>A</text>${ls('00:00:02:00')}</line>`;
		const doc = convertDetxToProject(parseDetxText(xml(body, '', roles)), 'P');
		const ids = doc.roles.map((r) => r.id);
		expect(ids[0]).toBe('r0');
		expect(new Set(ids).size).toBe(4);
		expect(ids.every((id) => id !== '')).toBe(true);
		expect(doc.roles.map((r) => r.name)).toEqual(['Marc', 'Léa', 'Sans id', 'Vide']);
		expect(doc.roles.find((r) => r.id === doc.phrases[0].roleId)?.name).toBe('Marc');
	});

	it('reads drop-frame timecodes written with ";" as the same times', () => {
		const body = ['10:00:01;12', '10;00;02;00'].map((tc, i) => `<line role="r">${ls(tc)}<text>L${i}</text>${ls(`10:00:0${3 + i};05`)}</line>`).join('');
		const markers = '<loop timecode="10:00:01;00"/><shot timecode="10:00:02;13"/>';
		const doc = convertDetxToProject(parseDetxText(xml(body + markers)), 'P');
		const colons = convertDetxToProject(parseDetxText(xml((body + markers).replaceAll(';', ':'))), 'P');
		const times = (d: typeof doc) => [...d.phrases.flatMap((p) => [p.startTime, p.endTime, p.startTC, p.endTC]), d.loops[0].startTime, d.bookmarks[0].timecode];
		expect(times(doc)).toEqual(times(colons));
		expect(doc.phrases[0].startTC).toBe('10:00:01:12');
		expect(doc.phrases[1].startTime).toBe(2);
	});

	it('leaves out the lines that give no valid phrase and names them by their line in the file', () => {
		const lines = [
			`<line role="r">${ls('10:00:01:00')}<text>Bonne</text>${ls('10:00:02:00')}</line>`,
			`<line role="r">${ls('10:00:03:00')}<text>Un seul repère</text></line>`,
			'<line role="r"><text>Aucun repère</text></line>',
			`<line role="r">${ls('10:00:06:00', ' type="in_open"')}<text>Fin avant</text>${ls('10:00:05:00', ' type="out_open"')}</line>`,
			`<line role="r">${ls('09:59:58:00')}<text>Avant l’en-tête</text>${ls('09:59:59:00')}</line>`,
			`<line role="r">${ls('10:00:07:00')}<text>Dans le</text>${ls('10:00:09:00')}<text> désordre</text>${ls('10:00:08:00')}</line>`,
			`<!-- <line role="r"> en commentaire -->\n<line role="r">${ls('10:00:10:00')}<text>Bonne aussi</text>${ls('10:00:11:00')}</line>`
		];
		const text = xml('\n' + lines.join('\n') + '\n').replace('<body>', '\n<body>');
		const data = parseDetxText(text);
		const { document, warnings } = convertDetx(data, 'P');
		expect(document.phrases.map((p) => p.text)).toEqual(['Bonne', 'Bonne aussi']);
		for (const p of document.phrases) expect(p.endTime).toBeGreaterThan(p.startTime);
		expect(warnings.map((w) => w.split(' : ')[0])).toEqual(['Ligne 4', 'Ligne 5', 'Ligne 6', 'Ligne 7', 'Ligne 8']);
		expect(warnings[0]).toBe('Ligne 4 : elle n’a pas de durée : sa fin (10:00:03:00) n’est pas après son début (10:00:03:00)');
		expect(warnings[3]).toContain('avant le timecode de début de la vidéo');
		expect(warnings[4]).toContain('ne se suivent pas');
		expect(detxWarningsNotice(warnings)).toMatch(/^5 lignes du fichier DETX n’ont donné aucune réplique valide et ont été ignorées : Ligne 4 : /);
		expect(detxWarningsNotice([])).toBeNull();
	});
});
