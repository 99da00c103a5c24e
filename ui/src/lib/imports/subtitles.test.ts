import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc, role, trackAt } from '../document/fixtures/builders';
import { doc, labels, open } from '../state/testing';
import { undo } from '../state/project';
import { resetImportServices, setImportServices } from './services';
import { decodeSubtitleBytes, parseAss, parseSrt, subtitleImporter } from './subtitles';
import { importEmbeddedSubtitles, importSubtitleCues, readSubtitleFile } from './subtitleImport';

afterEach(() => {
	resetImportServices();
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

describe('subtitle files', () => {
	const cp1252 = Uint8Array.from([0x31, 0x0a, ...new TextEncoder().encode('00:00:01,000 --> 00:00:02,000\n'), 0xc7, 0x61, 0x20, 0x76, 0x61, 0x20, 0xe9, 0x74, 0xe9, 0x20, 0x92, 0x0a]);

	it.each([
		{ name: 'Windows-1252', bytes: cp1252, text: 'Ça va été ’' },
		{ name: 'UTF-8 with a BOM', bytes: new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('1\n00:00:01,000 --> 00:00:02,000\nÇa va été ’\n')]), text: 'Ça va été ’' },
		{ name: 'UTF-8', bytes: new TextEncoder().encode('1\n00:00:01,000 --> 00:00:02,000\nÇa va été ’\n'), text: 'Ça va été ’' }
	])('reads $name accents', async ({ bytes, text }) => {
		setImportServices({ readBytes: async () => bytes });
		const cues = await subtitleImporter.parseSubtitleFile('/subs/EP01.SRT');
		expect(cues.map((c) => c.text)).toEqual([text]);
		expect(decodeSubtitleBytes(bytes)).not.toContain('\ufffd');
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
		setImportServices({ readBytes: () => Promise.reject(new Error('ENOENT')) });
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
		setImportServices({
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
