// Dialogue sheets ("fiches de dialogue") read from the text and the drawing of PDF pages:
// the table is found from its header words (or inferred from the first timed row), its
// ruling lines and its cell fills, and becomes a draft of roles and timed rows.

export const maxPdfBytes = 25 * 1024 * 1024;
export const maxPdfPages = 200;
export const maxSheetRows = 20_000;

const rolePalette = ['#A78BFA', '#38BDF8', '#FBBF24', '#34D399', '#FB7185', '#FB923C'] as const;

export interface PageText {
	text: string;
	x: number;
	y: number;
	width: number;
	height: number;
	color?: string;
}

export interface PageFill {
	x: number;
	y: number;
	width: number;
	height: number;
	color: string;
}

export interface PageLine {
	x1: number;
	y1: number;
	x2: number;
	y2: number;
}

export interface PageRecord {
	number: number;
	width: number;
	height: number;
	texts: PageText[];
	fills: PageFill[];
	lines: PageLine[];
}

export type DraftRoleTarget = { kind: 'existing'; id: string } | { kind: 'create' };

export interface DraftRole {
	id: string;
	name: string;
	color: string;
	warnings: string[];
	enabled?: boolean;
	target?: DraftRoleTarget;
}

export interface DraftRow {
	id: string;
	page: number;
	sourceNumber: string;
	start: string;
	end: string;
	roleId: string;
	text: string;
	included: boolean;
	warnings: string[];
}

export interface DialogueDraft {
	pageCount: number;
	roles: DraftRole[];
	rows: DraftRow[];
	warnings: string[];
}

/** A failure meant for the user, in French; anything else from the PDF library is translated. */
export class SheetReadError extends Error {
	constructor(message: string, options?: { cause?: unknown }) {
		super(message, options);
		this.name = 'SheetReadError';
	}
}

export const SHEET_MESSAGES = {
	tooLarge: 'Ce PDF dépasse 25 Mio. Exportez un extrait plus court.',
	empty: 'Ce PDF est vide. Choisissez un autre fichier.',
	tooManyPages: 'Ce PDF dépasse 200 pages. Exportez un extrait plus court.',
	password: 'Ce PDF est protégé par un mot de passe. Exportez une copie déverrouillée.',
	invalid: 'Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.',
	damaged: 'Ce fichier PDF est endommagé et n’a pas pu être lu. Exportez-le à nouveau puis réessayez.',
	readerUnavailable: 'Le lecteur de PDF n’a pas pu démarrer. Redémarrez l’application puis réessayez.',
	tooManyRows: 'Cette fiche dépasse 20 000 lignes. Importez un extrait plus court.',
	noTable: 'Aucun tableau de dialogues trouvé dans ce PDF.',
	badTime: 'Saisissez des temps au format 00:00:00,000.',
	endBeforeStart: 'La fin doit suivre le début.',
	emptyText: 'Dialogue vide.',
	unnamedRole: 'Choisissez un rôle nommé.',
	proposedColour: 'Couleur proposée : aucune couleur de rôle détectée.',
	twoColours: 'Plusieurs couleurs détectées pour ce rôle. Vérifiez la couleur choisie.',
	noLineNumber: 'Numéro de ligne absent dans le document.',
	inferred: (p: number) => `Page ${p} : colonnes déduites de leur position. Vérifiez les rôles et les dialogues.`,
	noTableOnPage: (p: number) =>
		`Page ${p} : tableau non reconnu. Utilisez des colonnes Rôle, Dialogue et Timecode (ou Début et Fin).`,
	noRows: (p: number) => `Page ${p} : aucune ligne de dialogue reconnue, page non importée.`,
	unassigned: (p: number) =>
		`Page ${p} : du texte hors des lignes horodatées n’a pas été attribué. Vérifiez cette page avant d’importer.`,
	noText: (p: number) =>
		`Page ${p} : aucun texte accessible. Un PDF scanné nécessite une reconnaissance de texte avant l’import.`
} as const;

// ---------------------------------------------------------------- text helpers

/** Timecodes inside a text: 00:01:02,500 / 01:02.5 or frame timecodes 00:01:02:12. */
const sheetTimecodePattern = /\b(?:\d{1,3}:\d{2}(?::\d{2})?[,.]\d{1,3}|\d{2}:\d{2}:\d{2}:\d{2})\b/g;

function findTimecodes(text: string): string[] {
	return String(text ?? '').match(new RegExp(sheetTimecodePattern.source, 'g')) ?? [];
}

const SHEET_TIME = /^(?:(\d{1,3}):)?(\d{2}):(\d{2})[,.](\d{1,3})$/;

/** Seconds of a sheet time (00:01:02,500, 1:02:03.5, 01:02,5), or null. */
export function parseSheetTime(text: string): number | null {
	const m = SHEET_TIME.exec(String(text ?? '').trim());
	if (!m) return null;
	const hours = m[1] === undefined ? 0 : Number(m[1]);
	const minutes = Number(m[2]);
	const seconds = Number(m[3]);
	if (minutes > 59 || seconds > 59) return null;
	return hours * 3600 + minutes * 60 + seconds + Number(m[4].padEnd(3, '0')) / 1000;
}

/** Names compare trimmed, white space collapsed, lower-cased by French rules. */
export function nameKey(name: string): string {
	return String(name ?? '')
		.trim()
		.replace(/\s+/g, ' ')
		.toLocaleLowerCase('fr');
}

const centre = (t: PageText) => t.y + t.height / 2;

function groupVisualRows<T extends PageText>(items: readonly T[]): T[][] {
	const sorted = [...items].sort((a, b) => centre(a) - centre(b) || a.x - b.x);
	const rows: T[][] = [];
	for (const item of sorted) {
		const row = rows[rows.length - 1];
		if (row) {
			const first = row[0];
			const tolerance = Math.max(2, 0.3 * Math.min(item.height, first.height));
			if (Math.abs(centre(item) - centre(first)) <= tolerance) {
				row.push(item);
				continue;
			}
		}
		rows.push([item]);
	}
	for (const row of rows) row.sort((a, b) => a.x - b.x);
	return rows;
}

function joinText(items: readonly PageText[]): string {
	return groupVisualRows(items)
		.map((row) =>
			row
				.map((i) => i.text.trim())
				.filter((t) => t !== '')
				.join(' ')
		)
		.join(' ')
		.replace(/\s+/g, ' ')
		.trim();
}

type Field = 'number' | 'range' | 'start' | 'end' | 'role' | 'text';

const HEADER_WORDS: Array<[Field, string[]]> = [
	['number', ['numero', 'number', 'no', 'n', 'repere', 'index']],
	['range', ['timecode', 'timecodes', 'tc', 'temps', 'timing']],
	['start', ['debut', 'start', 'in', 'tcin', 'timecodein', 'inicio', 'entree']],
	['end', ['fin', 'end', 'out', 'tcout', 'timecodeout', 'fim', 'sortie']],
	['role', ['role', 'personnage', 'personnages', 'personagem', 'character', 'speaker', 'acteur']],
	['text', ['dialogue', 'dialogues', 'dialogo', 'text', 'texte', 'replique', 'repliques']]
];

function headerField(text: string): Field | null {
	const key = String(text ?? '')
		.normalize('NFD')
		.replace(/[\u0300-\u036f]/g, '')
		.toLowerCase()
		.replace(/[^a-z0-9]/g, '');
	for (const [field, words] of HEADER_WORDS) if (words.includes(key)) return field;
	return null;
}

// ---------------------------------------------------------------- rows and roles

export function rowIssues(row: DraftRow, roles: readonly DraftRole[]): string[] {
	const issues: string[] = [];
	const start = parseSheetTime(row.start);
	const end = parseSheetTime(row.end);
	if (start === null || end === null) issues.push(SHEET_MESSAGES.badTime);
	else if (!(end > start)) issues.push(SHEET_MESSAGES.endBeforeStart);
	if (row.text.trim() === '') issues.push(SHEET_MESSAGES.emptyText);
	const role = roles.find((r) => r.id === row.roleId);
	if (!role) issues.push(SHEET_MESSAGES.unnamedRole);
	else if (role.target?.kind === 'existing') {
		if (role.target.id === '') issues.push(SHEET_MESSAGES.unnamedRole);
	} else if (role.name.trim() === '') issues.push(SHEET_MESSAGES.unnamedRole);
	return issues;
}

const isPlain = (c: string) => c.toUpperCase() === '#FFFFFF' || c.toUpperCase() === '#000000';

function detectRoleColor(page: PageRecord, roleItems: readonly PageText[]): string | null {
	const first = roleItems[0];
	if (!first) return null;
	const px = first.x + first.width / 2;
	const py = first.y + first.height / 2;
	let fill: PageFill | null = null;
	for (const f of page.fills) {
		if (px >= f.x && px <= f.x + f.width && py >= f.y && py <= f.y + f.height) fill = f;
	}
	if (fill && fill.color && !isPlain(fill.color)) return fill.color.toUpperCase();
	if (first.color && !isPlain(first.color)) return first.color.toUpperCase();
	return null;
}

// ---------------------------------------------------------------- columns

interface Column {
	field: Field;
	left: number;
	right: number;
}

interface Layout {
	columns: Column[];
	headerBottom: number;
	width: number;
}

const verticalRules = (page: PageRecord) => page.lines.filter((l) => Math.abs(l.x1 - l.x2) < 1 && Math.abs(l.y2 - l.y1) > 10);

function withRightEdges(columns: Array<{ field: Field; left: number }>, width: number): Column[] {
	const sorted = [...columns].sort((a, b) => a.left - b.left);
	return sorted.map((c, i) => ({ ...c, right: i + 1 < sorted.length ? sorted[i + 1].left : width }));
}

function findHeaderColumns(page: PageRecord, rows: PageText[][]): Layout | null {
	for (const row of rows) {
		const fields = row.map((item) => ({ item, field: headerField(item.text) }));
		const has = (f: Field) => fields.some((x) => x.field === f);
		if (!(has('role') && has('text') && (has('range') || has('start')))) continue;
		const rules = verticalRules(page);
		const seen = new Set<Field>();
		const lefts: Array<{ field: Field; left: number }> = [];
		for (const { item, field } of fields) {
			if (!field || seen.has(field)) continue;
			seen.add(field);
			let best: number | null = null;
			for (const r of rules) if (r.x1 <= item.x + 1 && (best === null || r.x1 > best)) best = r.x1;
			const left = best !== null && item.x - best < 100 ? best : item.x - 4;
			lefts.push({ field, left });
		}
		const headerBottom = Math.max(...row.map((i) => i.y + i.height));
		return { columns: withRightEdges(lefts, page.width), headerBottom, width: page.width };
	}
	return null;
}

function inferColumns(page: PageRecord, rows: PageText[][]): Layout | null {
	for (const row of rows) {
		if (findTimecodes(joinText(row)).length < 2) continue;
		const timeItems = row.filter((i) => findTimecodes(i.text).length > 0);
		const timeRight = Math.max(...timeItems.map((i) => i.x + i.width));
		const after = row.filter((i) => i.x > timeRight + 2);
		if (after.length < 2) continue;
		const [role, text] = after;
		const timeLeft = Math.min(...timeItems.map((i) => i.x));
		return {
			columns: [
				{ field: 'range', left: timeLeft - 4, right: role.x - 4 },
				{ field: 'role', left: role.x - 12, right: text.x - 4 },
				{ field: 'text', left: text.x - 4, right: page.width }
			],
			headerBottom: 0,
			width: page.width
		};
	}
	return null;
}

const inColumn = (item: PageText, c: Column | undefined) => !!c && item.x >= c.left - 1 && item.x < c.right - 1;

const LEADING_TIME = /^\d*\s*\d{1,3}:\d{2}/;

// ---------------------------------------------------------------- the parse

class SheetState {
	roles: DraftRole[] = [];
	rows: DraftRow[] = [];
	warnings: string[] = [];
	confirmed = new Map<string, string>();
	byName = new Map<string, DraftRole>();
}

function parsePage(page: PageRecord, layout: Layout, state: SheetState): number {
	const col = (f: Field) => layout.columns.find((c) => c.field === f);
	const range = col('range');
	const startCol = col('start');
	const endCol = col('end');
	const roleCol = col('role')!;
	const textCol = col('text');
	const numberCol = col('number');
	const timeCol = range ?? startCol;

	const isTime = (i: PageText) =>
		inColumn(i, timeCol) ||
		inColumn(i, endCol) ||
		(!!range && i.x < range.right - 1 && LEADING_TIME.test(i.text)) ||
		// A line number in its own cell left of an inferred time column.
		(!!range && !numberCol && i.x < range.left - 1 && /^\d+$/.test(i.text.trim()));
	const isRoleOrText = (i: PageText) => inColumn(i, roleCol) || inColumn(i, textCol);
	const isUseful = (i: PageText) => isTime(i) || isRoleOrText(i);

	const items = page.texts.filter((t) => t.text.trim() !== '' && t.y >= layout.headerBottom - 1);

	// Horizontal rules across the role column split the table into bands.
	const reach = Math.min(roleCol.right - 5, roleCol.left + 60);
	const ys = page.lines
		.filter(
			(l) =>
				Math.abs(l.y1 - l.y2) < 1 && Math.min(l.x1, l.x2) <= roleCol.left + 15 && Math.max(l.x1, l.x2) >= reach
		)
		.map((l) => (l.y1 + l.y2) / 2)
		.filter((y) => y >= layout.headerBottom)
		.sort((a, b) => a - b);
	const rules = ys.filter((y, i) => i === 0 || Math.abs(y - ys[i - 1]) > 1);

	const splitByAnchors = (set: PageText[]): PageText[][] => {
		const anchors: Array<{ c: number; h: number }> = [];
		for (const row of groupVisualRows(set)) {
			const a = row.find((i) => inColumn(i, roleCol) || isTime(i));
			if (!a) continue;
			const c = centre(a);
			const prev = anchors[anchors.length - 1];
			if (!prev || c - prev.c > 0.85 * Math.max(a.height, prev.h)) anchors.push({ c, h: a.height });
		}
		if (anchors.length === 0) return [];
		const blocks: PageText[][] = anchors.map(() => []);
		const mids = anchors.slice(1).map((a, k) => (anchors[k].c + a.c) / 2);
		for (const item of set) {
			// The block is the number of midpoints at or above the item's centre.
			const c = centre(item);
			let lo = 0;
			let hi = mids.length;
			while (lo < hi) {
				const mid = (lo + hi) >> 1;
				if (mids[mid] <= c) lo = mid + 1;
				else hi = mid;
			}
			blocks[lo].push(item);
		}
		return blocks.filter((b) => b.length > 0);
	};

	let blocks: PageText[][] = [];
	if (rules.length >= 2) {
		const edges = [layout.headerBottom, ...rules, page.height];
		for (let k = 0; k + 1 < edges.length; k++) {
			const band = items.filter((i) => centre(i) >= edges[k] && centre(i) < edges[k + 1]);
			if (!band.some(isUseful)) continue;
			const timecodes = findTimecodes(joinText(band.filter(isTime)));
			if (timecodes.length > 2) blocks.push(...splitByAnchors(band));
			else blocks.push(band);
		}
	} else {
		blocks = splitByAnchors(items);
	}
	blocks = blocks.filter((b) => b.some(isUseful));
	if (blocks.length === 0) return 0;

	const assigned = new Set<PageText>();
	for (const block of blocks) {
		const timeItems = block.filter((i) => isTime(i) && !inColumn(i, endCol));
		const endItems = block.filter((i) => inColumn(i, endCol));
		const timeText = joinText(timeItems);
		const times = findTimecodes(timeText);
		const endText = joinText(endItems);
		const start = times[0] ?? timeText;
		const end = (endCol ? findTimecodes(endText)[0] : times[1]) ?? endText;

		let sourceNumber = '';
		const numberText = joinText(block.filter((i) => inColumn(i, numberCol) && findTimecodes(i.text).length === 0));
		if (/^\d+$/.test(numberText)) sourceNumber = numberText;
		else if (times.length > 0) {
			const before = timeText.slice(0, timeText.indexOf(times[0])).trim();
			if (/^\d+$/.test(before)) sourceNumber = before;
		}

		const roleItems = block.filter((i) => inColumn(i, roleCol));
		const textItems = block.filter((i) => inColumn(i, textCol));
		for (const i of roleItems) assigned.add(i);
		for (const i of textItems) assigned.add(i);
		const roleName = joinText(roleItems);
		const text = joinText(textItems);

		let roleId = '';
		const key = nameKey(roleName);
		if (key !== '') {
			const colour = detectRoleColor(page, roleItems);
			let role = state.byName.get(key);
			if (!role) {
				const n = state.roles.length;
				role = { id: `pdf-role-${n + 1}`, name: roleName, color: colour ?? rolePalette[n % rolePalette.length], warnings: [] };
				if (colour) state.confirmed.set(role.id, colour);
				else role.warnings.push(SHEET_MESSAGES.proposedColour);
				state.roles.push(role);
				state.byName.set(key, role);
			} else if (colour) {
				const known = state.confirmed.get(role.id);
				if (known === undefined) {
					state.confirmed.set(role.id, colour);
					role.color = colour;
					role.warnings = [];
				} else if (known !== colour && !role.warnings.some((w) => w.includes('Plusieurs'))) {
					role.warnings.push(SHEET_MESSAGES.twoColours);
				}
			}
			roleId = role.id;
		}

		const row: DraftRow = {
			id: `pdf-row-${state.rows.length + 1}`,
			page: page.number,
			sourceNumber,
			start,
			end,
			roleId,
			text,
			included: false,
			warnings: []
		};
		if (sourceNumber === '' && numberCol) row.warnings.push(SHEET_MESSAGES.noLineNumber);
		state.rows.push(row);
		if (state.rows.length > maxSheetRows) throw new SheetReadError(SHEET_MESSAGES.tooManyRows);
	}
	if (items.some((i) => isRoleOrText(i) && !assigned.has(i))) state.warnings.push(SHEET_MESSAGES.unassigned(page.number));
	return blocks.length;
}

/** The page records of a PDF into a draft; fails with a user message when nothing is found. */
export function parseDialogueSheet(pages: readonly PageRecord[]): DialogueDraft {
	const state = new SheetState();
	let carried: Layout | null = null;
	for (const page of pages) {
		const texts = page.texts.filter((t) => t.text.trim() !== '');
		if (texts.length === 0) {
			state.warnings.push(SHEET_MESSAGES.noText(page.number));
			continue;
		}
		const visual = groupVisualRows(texts);
		let layout = findHeaderColumns(page, visual);
		if (!layout && carried) {
			const scale = carried.width > 0 ? page.width / carried.width : 1;
			layout = {
				columns: carried.columns.map((c) => ({ ...c, left: c.left * scale, right: c.right * scale })),
				headerBottom: 0,
				width: page.width
			};
		}
		if (!layout) {
			layout = inferColumns(page, visual);
			if (layout) state.warnings.push(SHEET_MESSAGES.inferred(page.number));
		}
		if (!layout) {
			state.warnings.push(SHEET_MESSAGES.noTableOnPage(page.number));
			continue;
		}
		carried = layout;
		if (parsePage(page, layout, state) === 0) state.warnings.push(SHEET_MESSAGES.noRows(page.number));
	}
	if (state.rows.length === 0) {
		throw new SheetReadError(state.warnings.length > 0 ? state.warnings.join('\n') : SHEET_MESSAGES.noTable);
	}
	for (const row of state.rows) row.included = rowIssues(row, state.roles).length === 0;
	return { pageCount: pages.length, roles: state.roles, rows: state.rows, warnings: state.warnings };
}
