// What the adaptation's panels and dialogs need of the workspace that mounts them: save the draft
// before acting, commit a document built from the open project as one undo step, show a refusal
// in the banner, select version phrases and move the playhead, and the text editor's drafts.
// `storeAdaptationHost` answers all of it from the project store alone (the workspace plugs its
// own state in over it).
import { applyBandCommand } from '../../document/bandCommand';
import { sameContent } from '../../document/equal';
import { AdaptationError } from '../../document/errors';
import type { Phrase, ProjectDocument } from '../../document/types';
import { bandSelection } from '../../band/selection';
import { commitAdaptationDocument, getProject, seekToTime } from '../../state/projectStore';
import { showNotice } from '../../shell/notices';
import { errorText } from '../../text';
import { findVersion } from '../result';

export interface DraftState {
	/** The text typed so far. */
	text: string;
	/** The saved text when typing began. */
	before: string;
	/** The text differs from the one typing began with. */
	dirty: boolean;
	/** The phrase changed (or went) since typing began. */
	stale: boolean;
}

export interface DraftEditor {
	state(phraseId: string): DraftState | null;
	/** Starts a draft from the phrase's saved text (nothing when one is open). */
	begin(phraseId: string): void;
	update(phraseId: string, text: string): void;
	/** Writes the draft (and validates the phrase when asked); false when refused, the draft kept. */
	save(phraseId: string, options?: { validate?: boolean }): boolean;
	/** Drops the draft: the saved text shows again. */
	cancel(phraseId: string): void;
}

export interface AdaptationHost {
	/** Saves the workspace's draft before another action; false when it cannot (the draft is kept). */
	flushDraft(): boolean;
	/** Builds a document from the open project and commits it as one undo step; AdaptationError on refusal. */
	commit(build: (project: ProjectDocument) => ProjectDocument, label: string): void;
	/** Shows a refusal where the workspace shows its errors. */
	report(error: unknown): void;
	/** Selects phrases of the version. */
	select(phraseIds: readonly string[]): void;
	seek(time: number): void;
	draft: DraftEditor;
}

export const DRAFT_LABEL = 'Modifier l’adaptation';
export const VALIDATE_LABEL = 'Valider l’adaptation';

function openProject(): ProjectDocument {
	const project = getProject();
	if (!project) throw new AdaptationError('NO_PROJECT', 'Aucun projet ouvert.');
	return project;
}

/** The phrase with a plain text: styles off, one segment spanning it. */
export function withPlainText(p: Phrase, text: string): Phrase {
	return {
		...p,
		text,
		formatting: { isBold: false, isItalic: false, hasUnderline: false },
		segments: [{ text, startTime: p.startTime, endTime: p.endTime }]
	};
}

/** Commits `build(open project)` with the store's checks. */
export function commitOnStore(build: (project: ProjectDocument) => ProjectDocument, label: string): void {
	const base = openProject();
	commitAdaptationDocument(build(base), base, label);
}

/** Same content, the selection flag aside (selecting a phrase does not change it). */
function samePhrase(a: Phrase, b: Phrase): boolean {
	const { isSelected: _a, ...restA } = a;
	const { isSelected: _b, ...restB } = b;
	return sameContent(restA, restB);
}

interface StoredDraft {
	text: string;
	before: string;
	phrase: Phrase;
}

/** Drafts kept beside the store for one version; a saved or cancelled draft is dropped. */
export function storeDrafts(versionId: () => string, report: (error: unknown) => void): DraftEditor & { flush(): boolean } {
	const drafts = new Map<string, StoredDraft>();
	const current = (id: string): Phrase | null => {
		const project = getProject();
		const version = project?.adaptation?.versions.find((v) => v.id === versionId());
		return version?.phrases.find((p) => p.id === id) ?? null;
	};
	return {
		state(id) {
			const d = drafts.get(id);
			if (!d) return null;
			const now = current(id);
			return { text: d.text, before: d.before, dirty: d.text !== d.before, stale: !now || !samePhrase(now, d.phrase) };
		},
		begin(id) {
			if (drafts.has(id)) return;
			const p = current(id);
			if (p) drafts.set(id, { text: p.text, before: p.text, phrase: p });
		},
		update(id, text) {
			const d = drafts.get(id);
			if (d) d.text = text;
		},
		save(id, options = {}) {
			const d = drafts.get(id);
			const scope = { kind: 'adaptation' as const, versionId: versionId() };
			try {
				const dirty = !!d && d.text !== d.before;
				if (dirty) {
					const p = current(id);
					if (!p) throw new AdaptationError('CUE_MISSING', 'Cette réplique a été supprimée. Copiez votre brouillon avant de continuer.');
					// Edits elsewhere may copy the phrase; only a change of its content makes the draft stale.
					if (!samePhrase(p, d!.phrase)) throw new AdaptationError('STALE_PROJECT', 'La réplique a changé. Votre brouillon est conservé dans l’inspecteur.');
				}
				if (dirty || options.validate) {
					commitOnStore((project) => {
						let next = project;
						if (dirty) {
							const p = findVersion(project, scope.versionId).phrases.find((x) => x.id === id)!;
							next = applyBandCommand(next, scope, { kind: 'replace-cues', upserts: [withPlainText(p, d!.text)], deleteIds: [] });
						}
						if (options.validate) next = applyBandCommand(next, scope, { kind: 'validate', ids: [id], value: true });
						return next;
					}, options.validate ? VALIDATE_LABEL : DRAFT_LABEL);
				}
				drafts.delete(id);
				return true;
			} catch (error) {
				report(error);
				return false;
			}
		},
		cancel(id) {
			drafts.delete(id);
		},
		/** Saves every open draft; false when one is refused. */
		flush() {
			for (const id of [...drafts.keys()]) if (!this.save(id)) return false;
			return true;
		}
	};
}

/** The host the panels get when no workspace plugs its own in. */
export function storeAdaptationHost(versionId: () => string): AdaptationHost {
	const report = (error: unknown) => void showNotice(errorText(error) || 'La modification a échoué.', 'warn', 6000);
	const draft = storeDrafts(versionId, report);
	return {
		flushDraft: () => draft.flush(),
		commit: commitOnStore,
		report,
		select: (ids) => bandSelection.set({ phraseIds: ids }),
		seek: (time) => seekToTime(time),
		draft
	};
}

export const DRAFT_BLOCKS = 'Récupérez le brouillon avant de continuer.';

/** A dialog's commit: the draft saved first, then the edit; answers the error text, or null. */
export function commitFromDialog(host: AdaptationHost, build: (project: ProjectDocument) => ProjectDocument, label: string): string | null {
	if (!host.flushDraft()) return DRAFT_BLOCKS;
	try {
		host.commit(build, label);
		return null;
	} catch (e) {
		return errorText(e) || 'La modification a échoué.';
	}
}
