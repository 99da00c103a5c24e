import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc, role, trackAt } from '../document/fixtures/builders';
import { doc, labels, open } from '../state/testing';
import { undo } from '../state/project';
import { testing as importServicesTesting } from './services';
import { EMPTY_REASONS, decodeSubtitleBytes, parseAss, parseSrt, readAss, readSrt, subtitleImporter } from './subtitles';
import { importEmbeddedSubtitles, importSubtitleCues, readSubtitleFile } from './subtitleImport';

afterEach(() => {
	importServicesTesting.reset();
	vi.restoreAllMocks();
});

describe('SubRip', () => {
	it.each([
		{ name: 'number, timing and two text lines with a tag', srt: '1\n00:00:01,000 --> 00:00:02,500\n<i>Bonjour</i>\ntoi\n', cues: [[1, 2.5, 'Bonjour toi']] },
		{ name: 'a point before the milliseconds, CRLF ends', srt: '1\r\n00:01:00.250 --> 00:01:02.000\r\nSalut\r\n', cues: [[60.25, 62, 'Salut']] },
		{ name: 'end not after start', srt: '1\n00:00:02,000 --> 00:00:02,000\nNon\n', cues: [] },
		{ name: 'text empty once tags are removed', srt: '1\n00:00:01,000 --> 00:00:02,000\n<b></b>\n', cues: [] },
		{
			name: 'blank-only separators, a block without timing and a bad timing skipped',
			srt: 'titre\n \n2\n00:00:03,000 --> 00:00:04,000\nA\n\t\n3\n0:00:05,000 --> 00:00:06,000\nB\n\n\n4\n00:00:07,000-->00:00:08,000\nC',
			cues: [[3, 4, 'A'], [7, 8, 'C']]
		}
	])('$name', ({ srt, cues }) => {
		expect(parseSrt(srt).map((c) => [c.startTime, c.endTime, c.text])).toEqual(cues);
	});
});

describe('ASS', () => {
	const ass = (events: string) => `[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname\n\n[Events]\n${events}`;
	it.each([
		{
			name: 'Text last keeps its commas',
			text: ass('Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.50,0:00:03.00,Default,Oui, bien, merci'),
			cues: [[1.5, 3, 'Oui, bien, merci']]
		},
		{
			name: 'override blocks and line-break codes',
			text: ass('Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,{\\i1}Oui{\\i0}\\Nnon'),
			cues: [[1, 2, 'Oui non']]
		},
		{ name: 'no Format line', text: ass('Dialogue: 0,0:00:01.00,0:00:02.00,Default,Oui'), cues: [] },
		{
			name: 'a later section closes the events',
			text: ass('Format: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,A\n[Fonts]\nDialogue: 0:00:03.00,0:00:04.00,B'),
			cues: [[1, 2, 'A']]
		}
	])('$name', ({ text, cues }) => {
		expect(parseAss(text).map((c) => [c.startTime, c.endTime, c.text])).toEqual(cues);
	});
});

describe('real-world subtitle text', () => {
	const times = (cues: { startTime: number; endTime: number; text: string }[]) => cues.map((c) => [c.startTime, c.endTime, c.text]);

	it.each([
		{
			name: 'cues without a blank line between them, numbers included',
			srt: '1\n00:00:01,000 --> 00:00:02,000\nBonjour\n2\n00:00:03,000 --> 00:00:04,000\nSalut\ntoi\n3\n00:00:05,000 --> 00:00:06,000\nFin',
			cues: [[1, 2, 'Bonjour'], [3, 4, 'Salut toi'], [5, 6, 'Fin']]
		},
		{ name: 'a position block', srt: '1\n00:00:01,000 --> 00:00:02,000\n{\\an8}En haut {\\i1}ici{\\i0}\n', cues: [[1, 2, 'En haut ici']] },
		{ name: 'a "<" that opens no tag', srt: '1\n00:00:01,000 --> 00:00:02,000\nsi a < b et c > d\n', cues: [[1, 2, 'si a < b et c > d']] },
		{
			name: 'font tags, braces without a backslash and an unclosed tag',
			srt: '1\n00:00:01,000 --> 00:00:02,000\n<font color="#ff0000">Rouge</font> {rire}\nAttention <i\n',
			cues: [[1, 2, 'Rouge {rire} Attention <i']]
		},
		{ name: 'a bad timing line does not take the next cue', srt: '1\n00:00:01 --> 00:00:02\nA\n2\n00:00:03,000 --> 00:00:04,000\nB', cues: [[3, 4, 'B']] }
	])('SubRip: $name', ({ srt, cues }) => {
		expect(times(parseSrt(srt))).toEqual(cues);
	});

	const events = (lines: string) => `[Script Info]\nTitle: x\n\n[events]\nformat: Layer, Start, End, Style, Text\n${lines}`;
	it.each([
		{ name: 'a lower-case section, "\\h" as a non-breaking space', ass: events('dialogue: 0,0:00:01.00,0:00:02.00,Default,Oui\\h!'), cues: [[1, 2, 'Oui\u00a0!']] },
		{
			name: 'drawings skipped, the text after "\\p0" and a "\\pos" kept',
			ass: events(
				'Dialogue: 0,0:00:01.00,0:00:02.00,Default,{\\p1}m 0 0 l 100 0 100 100 0 100{\\p0}\n' +
					'Dialogue: 0,0:00:03.00,0:00:04.00,Default,{\\an7\\p2}m 0 0 l 1 1{\\p0}Texte\n' +
					'Dialogue: 0,0:00:05.00,0:00:06.00,Default,{\\pos(10,20)\\pbo2}Salut'
			),
			cues: [[3, 4, 'Texte'], [5, 6, 'Salut']]
		},
		{ name: 'three digits after the point', ass: events('Dialogue: 0,0:00:01.500,0:00:02.250,Default,Ok'), cues: [[1.5, 2.25, 'Ok']] },
		{ name: 'an unclosed brace stays text', ass: events('Dialogue: 0,0:00:01.00,0:00:02.00,Default,{\\i1}a {b'), cues: [[1, 2, 'a {b']] }
	])('ASS: $name', ({ ass, cues }) => {
		expect(times(parseAss(ass))).toEqual(cues);
	});

	// Pattern matching of every bracket took seconds at 80,000 brackets and grows with the square of
	// the count: at 400,000 it runs for minutes, far past this case's time-out, while one linear pass
	// ends in well under a second even on a busy machine.
	it('strips the markup of cues full of unclosed brackets in one pass', { timeout: 60_000 }, () => {
		const n = 400_000;
		const srt = (t: string) => `1\n00:00:01,000 --> 00:00:02,000\nA${t}\n`;
		const ass = (t: string) => `[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,A${t}`;
		const texts = [
			parseSrt(srt('<'.repeat(n))),
			parseSrt(srt('<i'.repeat(n))),
			parseSrt(srt('{\\'.repeat(n))),
			parseAss(ass('{'.repeat(n))),
			parseAss(ass('{\\p1'.repeat(n)))
		].map((cues) => cues[0]?.text.length);
		expect(texts).toEqual([n + 1, 2 * n + 1, 2 * n + 1, n + 1, 4 * n + 1]);
	});

	it.each([
		{ name: 'an empty SubRip file', read: () => readSrt(' \n\n'), reason: EMPTY_REASONS.emptyFile },
		{ name: 'a text that is no SubRip', read: () => readSrt('WEBVTT\n\n00:01.000 - 00:02.000\nA'), reason: EMPTY_REASONS.noSrtTiming },
		{ name: 'SubRip times without milliseconds', read: () => readSrt('1\n00:00:01 --> 00:00:02\nA'), reason: EMPTY_REASONS.badSrtTiming },
		{ name: 'SubRip cues all empty', read: () => readSrt('1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n2\n00:00:03,000 --> 00:00:02,000\nB'), reason: 'Les 2 sous-titres trouvés sont vides, sont des dessins ou finissent avant de commencer.' },
		{ name: 'NULs left in the text', read: () => readSrt('1\u0000\n\u0000'), reason: EMPTY_REASONS.encoding },
		{ name: 'ASS without events', read: () => readAss('[Script Info]\nTitle: x'), reason: EMPTY_REASONS.noEvents },
		{ name: 'ASS events without a format', read: () => readAss('[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,Oui'), reason: EMPTY_REASONS.noFormat },
		{ name: 'ASS events without dialogue', read: () => readAss('[Events]\nFormat: Start, End, Text\nComment: 0:00:01.00,0:00:02.00,x'), reason: EMPTY_REASONS.noDialogue },
		{ name: 'one ASS drawing', read: () => readAss('[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,{\\p1}m 0 0 l 1 1'), reason: 'Le sous-titre trouvé est vide, est un dessin ou finit avant de commencer.' }
	])('says why $name gives no cue', ({ read, reason }) => {
		expect(read()).toEqual({ cues: [], emptyReason: reason });
	});
});

describe('subtitle files', () => {
	const cp1252 = Uint8Array.from([0x31, 0x0a, ...new TextEncoder().encode('00:00:01,000 --> 00:00:02,000\n'), 0xc7, 0x61, 0x20, 0x76, 0x61, 0x20, 0xe9, 0x74, 0xe9, 0x20, 0x92, 0x0a]);

	it.each([
		{ name: 'Windows-1252', bytes: cp1252, text: 'Ça va été ’' },
		{ name: 'UTF-8 with a BOM', bytes: new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('1\n00:00:01,000 --> 00:00:02,000\nÇa va été ’\n')]), text: 'Ça va été ’' },
		{ name: 'UTF-8', bytes: new TextEncoder().encode('1\n00:00:01,000 --> 00:00:02,000\nÇa va été ’\n'), text: 'Ça va été ’' }
	])('reads $name accents', async ({ bytes, text }) => {
		importServicesTesting.use({ readBytes: async () => bytes });
		const cues = await subtitleImporter.parseSubtitleFile('/subs/EP01.SRT');
		expect(cues.map((c) => c.text)).toEqual([text]);
		expect(decodeSubtitleBytes(bytes)).not.toContain('\ufffd');
	});

	it.each([
		['little-endian', (c: number) => [c & 0xff, c >> 8]],
		['big-endian', (c: number) => [c >> 8, c & 0xff]]
	])('recognises %s UTF-16 without a byte-order mark', async (_order, pair) => {
		const srt = '1\r\n00:00:01,000 --> 00:00:02,000\r\nÇa va, Noël ?\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nOui.\r\n';
		const bytes = Uint8Array.from(Array.from(srt, (ch) => pair(ch.charCodeAt(0))).flat());
		importServicesTesting.use({ readBytes: async () => bytes });
		expect((await subtitleImporter.parseSubtitleFile('/subs/ep.srt')).map((c) => c.text)).toEqual(['Ça va, Noël ?', 'Oui.']);
	});

	it('decodes UTF-16 marked files', () => {
		const le = [0xff, 0xfe, ...Array.from('Été', (c) => [c.charCodeAt(0), 0]).flat()];
		const be = [0xfe, 0xff, ...Array.from('Été', (c) => [0, c.charCodeAt(0)]).flat()];
		expect(decodeSubtitleBytes(Uint8Array.from(le))).toBe('Été');
		expect(decodeSubtitleBytes(Uint8Array.from(be))).toBe('Été');
	});

	it('refuses other extensions; a failed read is logged and shown', async () => {
		await expect(subtitleImporter.parseSubtitleFile('/subs/a.vtt')).rejects.toThrow('Format non supporté : .vtt');
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const shown: string[] = [];
		importServicesTesting.use({ readBytes: async () => new TextEncoder().encode('[Script Info]\nTitle: vide\n') });
		expect(await readSubtitleFile('/subs/a.ass', (m) => shown.push(m))).toEqual({ cues: [], emptyReason: EMPTY_REASONS.noEvents });
		importServicesTesting.use({ readBytes: () => Promise.reject(new Error('ENOENT')) });
		expect(await readSubtitleFile('/subs/a.srt', (m) => shown.push(m))).toBeNull();
		expect(shown).toEqual(['Impossible de lire ce fichier de sous-titres.']);
		expect(error.mock.calls[0][0]).toBe('Erreur parsing sous-titres:');
	});

	it.each([
		['webvtt', 'srt'],
		['mov_text', 'srt'],
		['ASS', 'ass'],
		['ssa', 'ass']
	])('an embedded %s track is read as %s', (codec, reader) => {
		const srt = '1\n00:00:01,000 --> 00:00:02,000\nA\n';
		const ass = '[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,A';
		expect(subtitleImporter.parseSubtitleContent(reader === 'srt' ? srt : ass, codec)).toHaveLength(1);
	});
});

describe('subtitle import into the open project', () => {
	const cues = [
		{ startTime: 1, endTime: 2, text: 'A' },
		{ startTime: 3, endTime: 4, text: 'B' }
	];

	beforeEach(() => {
		open(makeDoc({ tracks: [], roles: [role({ id: 'r1', name: 'Marc' })] }));
	});

	it('creates "Sous-titres" and "Piste 1" in a project without tracks, and one undo removes it all', () => {
		const before = doc();
		expect(importSubtitleCues(cues, { roleId: '__new__', trackId: 5 })).toBe(2);
		const after = doc();
		const created = after.roles[1];
		expect(created).toMatchObject({ name: 'Sous-titres', color: '#6366f1', font: 'Arial, Helvetica, sans-serif', sortOrder: 1 });
		expect(after.timeline.tracks).toEqual([{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }]);
		expect(after.phrases.map((p) => [p.text, p.trackId, p.roleId, p.startTC, p.segments.length])).toEqual([
			['A', 0, created.id, '00:00:01:00', 1],
			['B', 0, created.id, '00:00:03:00', 1]
		]);
		expect(labels().at(-1)).toBe('Sous-titres importés');
		undo();
		expect(doc().phrases).toEqual(before.phrases);
		expect(doc().roles).toEqual(before.roles);
		expect(doc().timeline.tracks).toEqual([]);
	});

	it('creates a second "Sous-titres" role on a second import with "__new__"', () => {
		importSubtitleCues(cues, { roleId: '__new__', trackId: 0 });
		importSubtitleCues(cues, { roleId: '__new__', trackId: 0 });
		expect(doc().roles.filter((r) => r.name === 'Sous-titres')).toHaveLength(2);
	});

	it('imports the chosen embedded tracks in one step and keeps what came before a failed track', async () => {
		open(makeDoc({ tracks: [trackAt(0), trackAt(1)], roles: [role({ id: 'r1', name: 'Marc' })] }));
		const asked: unknown[] = [];
		importServicesTesting.use({
			extractSubtitleTrack: async (args) => {
				asked.push(args);
				if (args.subtitleIndex === 2) throw new Error('extraction refusée');
				return args.codec === 'ass'
					? '[Events]\nFormat: Start, End, Text\nDialogue: 0:00:05.00,0:00:06.00,Intégré'
					: '1\n00:00:01,000 --> 00:00:02,000\nPremier\n';
			}
		});
		const tracks = [
			{ subtitleIndex: 0, codec: 'subrip' },
			{ subtitleIndex: 1, codec: 'ass' },
			{ subtitleIndex: 2, codec: 'subrip' }
		];
		await expect(importEmbeddedSubtitles('/v.mkv', tracks, [1, 2, 0], { roleId: 'r1', trackId: 1 })).rejects.toThrow('extraction refusée');
		expect(asked).toEqual([
			{ sourcePath: '/v.mkv', subtitleIndex: 1, codec: 'ass' },
			{ sourcePath: '/v.mkv', subtitleIndex: 2, codec: 'subrip' }
		]);
		expect(doc().phrases.map((p) => [p.text, p.trackId, p.roleId])).toEqual([['Intégré', 1, 'r1']]);
		expect(labels().at(-1)).toBe('Sous-titres intégrés importés');
	});
});
