// Drafts: the text typed into an adapted phrase and not yet saved, one per project, version and
// phrase, and the one edit that saves it. A draft survives every refusal; only its own save or a
// cancel removes it.
import { applyBandCommand, type BandCommand } from '../../document/bandCommand';
import { AdaptationError } from '../../document/errors';
import type { Phrase, ProjectDocument, Segment } from '../../document/types';
import { withPlainText } from '../blankPhrase';
import { findVersion } from '../result';

export interface Draft {
	/** The phrase's text when typing began. */
	before: string;
	/** Its segments as JSON, once segments were edited. */
	beforeSegments?: string;
	text: string;
	segments?: Segment[];
}

export const draftKey = (projectId: string, versionId: string, phraseId: string) => `${projectId}/${versionId}/${phraseId}`;

export function startDraft(phrase: Phrase): Draft {
	return { before: phrase.text, text: phrase.text };
}

/** The draft with edited segments (their text joined becomes the draft's text). */
export function withSegments(draft: Draft, phrase: Phrase, segments: Segment[]): Draft {
	return {
		...draft,
		beforeSegments: draft.beforeSegments ?? JSON.stringify(phrase.segments),
		segments: segments.map((s) => ({ ...s })),
		text: segments.map((s) => s.text).join('')
	};
}

export function isDraftDirty(draft: Draft | undefined): boolean {
	if (!draft) return false;
	if (draft.text !== draft.before) return true;
	return draft.segments !== undefined && JSON.stringify(draft.segments) !== draft.beforeSegments;
}

export const DRAFT_LABEL = 'Modifier l’adaptation';
export const VALIDATE_LABEL = 'Valider l’adaptation';

/**
 * The document with the draft written into its phrase ("replace-cues"), validated as well when
 * asked. Refused, draft kept, when the phrase is gone or changed since the draft began.
 */
export function documentWithDraft(project: ProjectDocument, versionId: string, phraseId: string, draft: Draft, validate: boolean): ProjectDocument {
	const version = findVersion(project, versionId);
	const phrase = version.phrases.find((p) => p.id === phraseId);
	if (!phrase) throw new AdaptationError('CUE_MISSING', 'Cette réplique a été supprimée. Copiez votre brouillon avant de continuer.');
	const segmentsMoved = draft.beforeSegments !== undefined && JSON.stringify(phrase.segments) !== draft.beforeSegments;
	if (phrase.text !== draft.before || segmentsMoved)
		throw new AdaptationError('STALE_DRAFT', 'La réplique a changé. Votre brouillon est conservé dans l’inspecteur.');
	const plain = withPlainText(phrase, draft.text);
	const upsert = draft.segments ? { ...plain, segments: draft.segments.map((s) => ({ ...s, runs: undefined })) } : plain;
	if (draft.segments) for (const s of upsert.segments) delete s.runs;
	const scope = { kind: 'adaptation' as const, versionId };
	let next = applyBandCommand(project, scope, { kind: 'replace-cues', upserts: [upsert], deleteIds: [] } satisfies BandCommand);
	if (validate) next = applyBandCommand(next, scope, { kind: 'validate', ids: [phraseId], value: true });
	return next;
}
