// The croisillé as an RTF document for word processors: title page, grid of roles by loop in
// landscape sections of 30 roles, the roles list and the script. The file holds only ASCII.
import type { ProjectDocument } from '../../document/types';
import { frenchDate, joinPath, singleFile, writerOutput, EMPTY_RESULT, type ScopeOptions, type WriterResult } from './common';
import { croisilleScope, rowTitle } from './croisilleScope';

export interface RtfOptions extends ScopeOptions {
	/** The export day; today when absent. */
	date?: Date;
}

const signed16 = (n: number) => (n > 0x7fff ? n - 0x10000 : n);

export function escapeRtf(text: string): string {
	let out = '';
	for (let i = 0; i < text.length; i++) {
		const ch = text[i];
		const c = text.charCodeAt(i);
		if (ch === '\\') out += '\\\\';
		else if (ch === '{') out += '\\{';
		else if (ch === '}') out += '\\}';
		else if (ch === '\n') out += '\\line ';
		else if (ch === '\t') out += '\\tab ';
		else if (c < 128) out += ch;
		// UTF-16 code units: a character above U+FFFF comes as its two surrogates, each escaped.
		else out += `\\u${signed16(c)}?`;
	}
	return out;
}

const B1 =
	'\\clvertalc\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10\\cltxbtlr';
const B2 = '\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10\\cltxlrtb';
const PORTRAIT = '\\sectd\\sbkodd\\marglsxn1800\\margrsxn1800\\margtsxn1440\\margbsxn1440';
const LANDSCAPE = '\\sectd\\sbkodd\\lndscpsxn\\pgwsxn15840\\pghsxn12240\\marglsxn720\\margrsxn720\\margtsxn1440\\margbsxn1440';
const ROLES_PER_PAGE = 30;

export function renderRtf(project: ProjectDocument, options: RtfOptions): string | null {
	const scope = croisilleScope(project, options);
	if (!scope) return null;
	const author = escapeRtf(typeof project.metadata?.author === 'string' ? project.metadata.author : '');
	const date = frenchDate(options.date ?? new Date());
	const lines: string[] = [
		'{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036',
		'{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}{\\f1\\fswiss\\fcharset0 Arial;}}',
		'\\uc1',
		'{\\*\\generator Velmaris}',
		`{\\info{\\author ${author} }}`,
		'{\\header\\pard\\plain\\fs18\\qc  #\\par',
		'}{\\footer\\trowd',
		'\\pard',
		'\\plain\\fs18\\qr Page {\\field{\\*\\fldinst PAGE}{\\fldrslt}}\\plain\\fs18 /{\\field{\\*\\fldinst NUMPAGES}{\\fldrslt}}\\par',
		'}',
		'\\sectd\\sbkodd\\titlepg\\marglsxn1800\\margrsxn1800\\margtsxn1440\\margbsxn1440',
		'\\trowd\\trrh600',
		'\\cltxlrtb\\cellx4590',
		'\\cltxlrtb\\cellx9180',
		`\\pard\\intbl \\plain\\fs18\\b Auteur(s) :\\plain\\fs18\\i  ${author}\\cell`,
		`\\pard\\intbl \\plain\\fs18\\qr ${date}\\cell`,
		'\\row\\pard',
		'\\trowd\\trrh5000',
		'\\clvertalc\\cltxlrtb\\cellx9180',
		`\\pard\\intbl \\plain\\fs48\\b\\qc ${escapeRtf(project.metadata?.name ?? '')}\\cell`,
		'\\row\\pard',
		'\\sect'
	];

	for (let first = 0; first < scope.gridRoles.length; first += ROLES_PER_PAGE) {
		const roles = scope.gridRoles.slice(first, first + ROLES_PER_PAGE);
		const edges = [600, 2400, ...roles.map((_, i) => 2800 + 400 * i)];
		if (first > 0) lines.push('\\sect');
		lines.push(LANDSCAPE, '\\trowd\\trhdr', '\\trrh2000', ...edges.map((e) => `${B1}\\cellx${e}`));
		lines.push('\\pard\\intbl \\plain\\fs24\\b\\qc Boucle\\cell', '\\pard\\intbl \\plain\\fs24\\b\\qc Timecode\\cell');
		lines.push(...roles.map((r) => `\\pard\\intbl \\plain\\fs18\\qc ${escapeRtf(r.name ?? '')}\\cell`), '\\row\\pard');
		scope.rows.forEach((row, i) => {
			const border = (i % 2 === 0 ? '\\clshdng2000' : '') + B2;
			lines.push('\\trowd', ...edges.map((e) => `${border}\\cellx${e}`));
			// "Hors boucle" in a smaller size: the loop column is a number's width.
			const number = row.number === null ? `\\fs14\\b\\qc ${escapeRtf(rowTitle(row))}` : `\\fs24\\b\\qc ${row.number}`;
			lines.push(`\\pard\\intbl \\plain${number}\\cell`, `\\pard\\intbl \\plain\\fs24\\b\\qc ${scope.timecode(row.inPoint)}\\cell`);
			for (const r of roles) lines.push(row.present.has(r.id) ? '\\pard\\intbl \\plain\\fs30\\qc X\\cell' : '\\pard\\intbl \\plain\\fs18  \\cell');
			lines.push('\\row\\pard');
		});
		lines.push('\\pard\\par');
	}

	const listEdges = [2500, 3300, 3800, 5200, 9180];
	lines.push(
		'\\sect',
		PORTRAIT,
		'\\pard \\sb400\\sa300 \\plain\\fs36\\b Liste des r\\u244?les\\par',
		'\\pard\\fi-1836\\li1836\\tx1836',
		`\\plain\\fs18\\b Nombre de r\\u244?les\\tab: \\plain\\fs18 ${scope.listRoles.length}\\par`,
		'\\pard\\par',
		'\\trowd\\trhdr',
		'',
		...listEdges.map((e) => `${B2}\\cellx${e}`),
		...['Nom', 'Lignage', 'Sexe', 'Boucles', 'Description'].map((h) => `\\pard\\intbl \\plain\\fs18\\b\\qc ${h}\\cell`),
		'\\row\\pard'
	);
	scope.listRoles.forEach((role, i) => {
		const border = (i % 2 === 0 ? '\\clshdng2000' : '') + B2;
		lines.push(
			'\\trowd',
			...listEdges.map((e) => `${border}\\cellx${e}`),
			`\\pard\\intbl \\plain\\fs18 ${escapeRtf(role.name ?? '')}\\cell`,
			`\\pard\\intbl \\plain\\fs18\\qc ${scope.linesOf.get(role.id) ?? 0}\\cell`,
			'\\pard\\intbl \\plain\\fs18\\qc \\cell',
			`\\pard\\intbl \\plain\\fs18 ${scope.loopsOf.get(role.id) ?? 0}\\cell`,
			'\\pard\\intbl \\plain\\fs18 \\cell',
			'\\row\\pard'
		);
	});
	lines.push('\\pard\\par', '\\pard\\fi-1836\\li1836\\tx1836', `\\plain\\fs18\\b Lignage total\\tab: \\plain\\fs18 ${scope.totalLines}\\par`);

	const names = new Map((project.roles ?? []).map((r) => [r.id, r.name ?? '']));
	lines.push('\\sect', PORTRAIT, '\\pard \\sb400\\sa300 \\plain\\fs36\\b\\qc Script\\par');
	scope.rows.forEach((row) => {
		lines.push(
			`\\pard \\keepn \\brdrt\\brdrs\\brdrw15\\brsp20 \\brdrb\\brdrs\\brdrw15\\brsp20 \\sb400\\sa300 \\plain\\fs18\\b ${rowTitle(row)}\\tab de ${scope.timecode(row.inPoint)} \\u224? ${scope.timecode(row.outPoint)}\\tab Dur\\u233?e : ${scope.duration(row.outPoint - row.inPoint)}\\par`
		);
		for (const p of row.phrases) {
			const role = escapeRtf((p.roleId && names.get(p.roleId)) || '');
			lines.push(`\\pard\\fi-1836\\li1836\\tx1836\\sa100\\plain\\fs18\\b ${role}\\tab: \\plain\\fs18 ${escapeRtf(p.text ?? '')}\\par`);
		}
	});
	lines.push('}');
	return lines.join('\n');
}

export async function exportRtf(project: ProjectDocument, options: ScopeOptions): Promise<WriterResult> {
	const folder = await writerOutput.folder(project);
	const text = renderRtf(project, { ...options, date: writerOutput.now() });
	if (text === null) return { ...EMPTY_RESULT, files: [] };
	const path = joinPath(folder, `${writerOutput.baseName(project)}.rtf`);
	await writerOutput.writeText(path, text);
	return { files: [singleFile(path)], directory: null };
}
