// Copying a version's selected phrases as text (one line each, or identified JSON) and pasting
// text back into them after a preview that remembers what each phrase was.
import { applyBandCommand } from '../document/bandCommand';
import { AdaptationError } from '../document/errors';
import type { AdaptationVersion, Cue, Phrase, ProjectDocument } from '../document/types';
import { withPlainText } from './blankPhrase';
import { byStartTrackId, checkedResult, findVersion } from './result';
import { sourceIndex } from './status';

export const CLIPBOARD_FORMAT = 'velmaris-adaptation/1';

export type CopyFormat = 'plain' | 'identified';
export type CopySide = 'target' | 'source';

export interface IdentifiedRow {
	cueId: string;
	role: string;
	startTC: string;
	endTC: string;
	text: string;
}

export interface PasteRow {
	cueId: string;
	before: string;
	after: string;
	expectedCue: string;
}

export interface PastePreview {
	projectId: string;
	versionId: string;
	selectionIds: string[];
	rows: PasteRow[];
}

export interface PasteSelection {
	versionId: string;
	ids: readonly string[];
}

const clipboardError = (message: string) => new AdaptationError('INVALID_CLIPBOARD', message);
const stale = (message: string) => new AdaptationError('STALE_PASTE', message);

/** The selected phrases of the version in start, track and id order; all must belong to it. */
function selectedPhrases(version: AdaptationVersion, selectedIds: readonly string[]): Phrase[] {
	const byId = new Map(version.phrases.map((p) => [p.id, p]));
	const chosen = [...new Set(selectedIds)].map((id) => byId.get(id));
	if (chosen.length === 0 || chosen.some((p) => !p))
		throw new AdaptationError('INVALID_DOCUMENT', 'Sélectionnez des répliques présentes dans cette version.');
	return (chosen as Phrase[]).sort(byStartTrackId);
}

function cueOf(version: AdaptationVersion, id: string): Cue | undefined {
	return Object.prototype.hasOwnProperty.call(version.cues, id) ? version.cues[id] : undefined;
}

/** The VO phrases a phrase is linked to that still exist, in link order. */
function linkedSources(project: ProjectDocument, version: AdaptationVersion, phrase: Phrase): Phrase[] {
	const sources = sourceIndex(project);
	return (cueOf(version, phrase.id)?.sourceIds ?? []).map((id) => sources.get(id)).filter((p): p is Phrase => !!p);
}

/** The selection as text to copy. */
export function copySelection(
	project: ProjectDocument,
	versionId: string,
	selectedIds: readonly string[],
	side: CopySide,
	format: CopyFormat
): string {
	const version = findVersion(project, versionId);
	const phrases = selectedPhrases(version, selectedIds);
	if (format === 'plain') {
		if (side === 'target') return phrases.map((p) => p.text).join('\n');
		const linked = new Map<string, Phrase>();
		for (const p of phrases) for (const vo of linkedSources(project, version, p)) linked.set(vo.id, vo);
		return [...linked.values()].sort(byStartTrackId).map((p) => p.text).join('\n');
	}
	const roleNames = new Map(project.roles.map((r) => [r.id, r.name]));
	const rows: IdentifiedRow[] = phrases.map((p) => ({
		cueId: p.id,
		role: (p.roleId && roleNames.get(p.roleId)) || '',
		startTC: p.startTC,
		endTC: p.endTC,
		text: side === 'target' ? p.text : linkedSources(project, version, p).map((vo) => vo.text).join('\n')
	}));
	return JSON.stringify({ format: CLIPBOARD_FORMAT, versionId, rows }, null, 2);
}

/** What a phrase and its cue were when a preview was made. */
function cueSignature(version: AdaptationVersion, phrase: Phrase): string {
	const { isSelected: _s, ...rest } = phrase;
	return JSON.stringify([rest, cueOf(version, phrase.id) ?? null]);
}

function plainLines(text: string, count: number): string[] {
	let normal = text.replace(/\r\n?/g, '\n');
	if (normal.endsWith('\n')) normal = normal.slice(0, -1);
	const lines = normal.split('\n');
	if (lines.length !== count)
		throw new AdaptationError(
			'ROW_COUNT',
			`${lines.length} lignes pour ${count} répliques sélectionnées. Une ligne est attendue par réplique.`
		);
	return lines;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function identifiedRows(text: string, versionId: string, selection: readonly Phrase[]): { cueId: string; text: string }[] {
	let parsed: unknown;
	try {
		parsed = JSON.parse(text);
	} catch {
		throw clipboardError('Le texte identifié doit être un document JSON valide.');
	}
	if (!isRecord(parsed) || parsed.format !== CLIPBOARD_FORMAT || parsed.versionId !== versionId || !Array.isArray(parsed.rows) || parsed.rows.length === 0)
		throw clipboardError('Le texte identifié ne correspond pas à cette version.');
	const selected = new Set(selection.map((p) => p.id));
	const seen = new Set<string>();
	return parsed.rows.map((row: unknown) => {
		if (!isRecord(row) || typeof row.cueId !== 'string' || typeof row.text !== 'string')
			throw clipboardError('Une ligne identifiée est invalide.');
		if (!selected.has(row.cueId) || seen.has(row.cueId))
			throw clipboardError('Une réplique est inconnue, répétée ou absente de la sélection.');
		seen.add(row.cueId);
		return { cueId: row.cueId, text: row.text };
	});
}

/** What pasting the text would replace, phrase by phrase. */
export function previewPaste(
	project: ProjectDocument,
	versionId: string,
	selectedIds: readonly string[],
	text: string,
	format: CopyFormat
): PastePreview {
	const version = findVersion(project, versionId);
	const phrases = selectedPhrases(version, selectedIds);
	const pasted =
		format === 'plain'
			? plainLines(text, phrases.length).map((line, i) => ({ cueId: phrases[i].id, text: line }))
			: identifiedRows(text, versionId, phrases);
	const byId = new Map(phrases.map((p) => [p.id, p]));
	return {
		projectId: project.metadata.id,
		versionId,
		selectionIds: phrases.map((p) => p.id),
		rows: pasted.map(({ cueId, text: after }) => {
			const phrase = byId.get(cueId)!;
			return { cueId, before: phrase.text, after, expectedCue: cueSignature(version, phrase) };
		})
	};
}

/**
 * Writes a preview's texts (styles off, one segment each) when the selection and every phrase are
 * still as they were when it was made.
 */
export function applyPaste(project: ProjectDocument, preview: PastePreview, selection: PasteSelection | null): ProjectDocument {
	if (selection) {
		const now = new Set(selection.ids);
		const then = new Set(preview.selectionIds);
		if (selection.versionId !== preview.versionId || now.size !== then.size || [...now].some((id) => !then.has(id)))
			throw stale('La langue ou la sélection a changé. Recalculez l’aperçu avant de coller.');
	}
	if (preview.projectId !== project.metadata.id) throw stale('Cet aperçu appartient à un autre projet.');
	const version = findVersion(project, preview.versionId);
	const ids = preview.rows.map((r) => r.cueId);
	if (new Set(ids).size !== ids.length) throw clipboardError('Une réplique est répétée.');
	const byId = new Map(version.phrases.map((p) => [p.id, p]));
	const upserts = preview.rows.map((row) => {
		const phrase = byId.get(row.cueId);
		if (!phrase || cueSignature(version, phrase) !== row.expectedCue)
			throw stale('Une réplique a changé. Recalculez l’aperçu avant de coller.');
		return withPlainText(phrase, row.after);
	});
	const next = applyBandCommand(project, { kind: 'adaptation', versionId: version.id }, { kind: 'replace-cues', upserts, deleteIds: [] });
	return checkedResult(project, next);
}
