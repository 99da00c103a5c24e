// The adaptation workspace: one per page life, holding the state, the drafts, the error banner
// and the editing ports of the two sides, and running every command through the store's checked
// commits. It reaches the store, the video and the desktop only through `WorkspaceDeps`.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import { createComparePort, createRoleFocusPort, createScopePort, type BandData, type EditingPort } from '../../band/editingPorts';
import type { BandCommand, BandTarget } from '../../document/bandCommand';
import { AdaptationError } from '../../document/errors';
import type { Phrase, ProjectDocument, Segment } from '../../document/types';
import type { BandEditingPort, CueTextEditorPort } from '../../timeline/cueLane';
import { adaptationAccess, adaptationAccessMessage } from '../access';
import { languageLabel } from '../languages';
import { adaptSourcePhrase, addAdaptedPhrase } from '../addPhrase';
import { applyPaste, copySelection, previewPaste, type CopyFormat, type CopySide, type PastePreview } from '../clipboard';
import { byStartTrackId, findVersion } from '../result';
import { roleFocusLayout } from '../roleLanes';
import { addNewSources } from '../sources';
import { versionStatuses } from '../status';
import { workView, type WorkView } from '../workFilter';
import { fileSlug } from '../../text/slug';
import { fitNameStem } from '../../text';
import { addCuePlace, allStyled, neighbourPhrase, pendingPhrase, sliceAtPlayhead, withStyle, type StyleName } from './decisions';
import { DRAFT_LABEL, VALIDATE_LABEL, documentWithDraft, draftKey, isDraftDirty, startDraft, withSegments, type Draft } from './drafts';
import { activeFilters, chooseLanguage, initialState, reconcileState, roleLanesShown, type WorkspaceState } from './state';

export interface WorkspaceDeps {
	project(): ProjectDocument | null;
	commitBand(scope: BandTarget, command: BandCommand, label: string): boolean;
	commitDocument(next: ProjectDocument, base: ProjectDocument, label: string): boolean;
	undo(): boolean;
	redo(): boolean;
	playhead(): number;
	seek(time: number): void;
	/** Plays from..to (the phrase with its rolls). */
	playRange(from: number, to: number): void;
	rolls(): { pre: number; post: number };
	notice(message: string, kind: 'info' | 'warn' | 'error', ms?: number): void;
	/** Rejects when the system clipboard refuses. */
	writeClipboard(text: string): Promise<void>;
	/** The editor's own pending edit (the inspector); false refuses. */
	flushEditor(): boolean;
	chooseFile(options: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
	createStandalone(project: ProjectDocument, scope: BandTarget, target: { name: string; userPath: string }): Promise<unknown>;
	/** Focuses (and briefly highlights) the inspector's text field. */
	focusInspector(): void;
}

export type Banner = string | null;

export interface PanelDraftState {
	text: string;
	before: string;
	dirty: boolean;
	/** The phrase changed (or went) since typing began. */
	stale: boolean;
}

export interface PanelHost {
	flushDraft(): boolean;
	commit(build: (project: ProjectDocument) => ProjectDocument, label: string): void;
	report(error: unknown): void;
	select(phraseIds: readonly string[]): void;
	seek(time: number): void;
	draft: {
		state(phraseId: string): PanelDraftState | null;
		begin(phraseId: string): void;
		update(phraseId: string, text: string): void;
		save(phraseId: string, options?: { validate?: boolean }): boolean;
		cancel(phraseId: string): void;
	};
}

export interface ManualCopy {
	text: string;
}

export interface PasteRequest {
	versionId: string;
	ids: string[];
}

const FAILED = 'La modification a échoué.';
const messageOf = (err: unknown) => (err instanceof AdaptationError || (err instanceof Error && err.message) ? (err as Error).message : FAILED);
const sameSet = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x) => b.includes(x));

export class AdaptationWorkspace {
	private readonly store: Writable<WorkspaceState> = writable(initialState());
	readonly state: Readable<WorkspaceState> = { subscribe: this.store.subscribe };
	readonly banner: Writable<Banner> = writable(null);
	readonly manualCopy: Writable<ManualCopy | null> = writable(null);
	readonly pasteRequest: Writable<PasteRequest | null> = writable(null);
	/** Counts the requests to show and highlight the phrase being edited (the wiring raises it). */
	readonly editSignal = writable(0);
	readonly copyFormat: Writable<CopyFormat> = writable('plain');
	// "Options de copie" starts on the VO.
	readonly copySide: Writable<CopySide> = writable('source');
	private readonly drafts = new Map<string, Draft>();
	readonly draftRevision = writable(0);
	/** The phrase whose draft is open; it outlives the selection (a reconciliation may drop it). */
	private draftTarget: string | null = null;
	private selectionListeners = new Set<() => void>();
	private viewCache: { project: ProjectDocument; state: WorkspaceState; view: WorkView } | null = null;
	private ports: { versionId: string; source: EditingPort; target: EditingPort } | null = null;

	constructor(private readonly deps: WorkspaceDeps) {}

	// --- state ---------------------------------------------------------------------------------

	current(): WorkspaceState {
		return get(this.store);
	}

	isActive(): boolean {
		return this.current().active;
	}

	private set(next: WorkspaceState): void {
		const before = this.current();
		if (next === before) return;
		this.store.set(next);
		if (!sameSet(before.targetIds, next.targetIds) || !sameSet(before.sourceIds, next.sourceIds)) {
			for (const listener of [...this.selectionListeners]) listener();
		}
	}

	reset(): void {
		this.draftTarget = null;
		this.set(initialState());
		this.banner.set(null);
		this.manualCopy.set(null);
		this.pasteRequest.set(null);
	}

	reconcile(project: ProjectDocument | null): void {
		this.set(reconcileState(this.current(), project));
	}

	/** The editor's language switch: saves the draft first; false when refused (the banner says why). */
	chooseLanguage(language: string): boolean {
		const project = this.deps.project();
		if (!project) return false;
		return this.guard(() => {
			if (!this.flushDraft()) return false;
			this.set(chooseLanguage(this.current(), this.deps.project()!, language));
			return true;
		}, false);
	}

	/** Shows the VO beside the version, or the version alone. */
	setCompare(on: boolean): void {
		const s = this.current();
		if (!s.active || s.compareSource === on) return;
		if (!this.flushDraft()) return;
		this.set({ ...s, compareSource: on, focusedBand: 'target', sourceIds: [] });
	}

	update(patch: Partial<Pick<WorkspaceState, 'roleIds' | 'trackIds' | 'focusMode' | 'timelineOverview' | 'focusedBand'>>): void {
		this.set({ ...this.current(), ...patch });
		this.reconcile(this.deps.project());
	}

	versionId(): string | null {
		const s = this.current();
		return s.active ? s.versionId : null;
	}

	/** The VO and version sides as the active filters show them. */
	view(): WorkView | null {
		const project = this.deps.project();
		const s = this.current();
		const version = project?.adaptation?.versions.find((v) => v.id === s.versionId);
		if (!project || !version || !s.active) return null;
		const c = this.viewCache;
		if (c && c.project === project && c.state.versionId === s.versionId && sameFilters(c.state, s)) return c.view;
		const f = activeFilters(s);
		const view = workView(project, version, f.roleIds, f.trackIds);
		this.viewCache = { project, state: s, view };
		return view;
	}

	accessMessage(): string | null {
		const project = this.deps.project();
		return project ? adaptationAccessMessage(adaptationAccess(project)) : null;
	}

	// --- errors --------------------------------------------------------------------------------

	report(err: unknown): void {
		const message = messageOf(err);
		this.banner.set(message);
		this.deps.notice(message, 'warn', 6000);
	}

	private guard<T>(run: () => T, failed: T): T {
		try {
			return run();
		} catch (err) {
			this.report(err);
			return failed;
		}
	}

	// --- drafts --------------------------------------------------------------------------------

	private key(phraseId: string): string | null {
		const project = this.deps.project();
		const versionId = this.versionId();
		return project && versionId ? draftKey(project.metadata.id, versionId, phraseId) : null;
	}

	private phrase(id: string): Phrase | undefined {
		const project = this.deps.project();
		const versionId = this.versionId();
		return versionId ? project?.adaptation?.versions.find((v) => v.id === versionId)?.phrases.find((p) => p.id === id) : undefined;
	}

	draftOf(phraseId: string): Draft | undefined {
		const key = this.key(phraseId);
		return key ? this.drafts.get(key) : undefined;
	}

	/** Typing into a phrase's text: starts its draft when needed. */
	typeDraft(phraseId: string, text: string): void {
		const key = this.key(phraseId);
		const phrase = this.phrase(phraseId);
		if (!key || !phrase) return;
		const draft = this.drafts.get(key) ?? startDraft(phrase);
		this.drafts.set(key, { ...draft, text, segments: undefined, beforeSegments: draft.beforeSegments });
		this.draftTarget = phraseId;
		this.draftRevision.update((n) => n + 1);
	}

	private typeSegments(phraseId: string, segments: Segment[]): void {
		const key = this.key(phraseId);
		const phrase = this.phrase(phraseId);
		if (!key || !phrase) return;
		this.drafts.set(key, withSegments(this.drafts.get(key) ?? startDraft(phrase), phrase, segments));
		this.draftTarget = phraseId;
		this.draftRevision.update((n) => n + 1);
	}

	discardDraft(phraseId: string): void {
		const key = this.key(phraseId);
		if (this.draftTarget === phraseId) this.draftTarget = null;
		if (key && this.drafts.delete(key)) this.draftRevision.update((n) => n + 1);
	}

	/** The phrase whose draft a save writes: the one typed into, else the last selected. */
	private draftPhraseId(): string | null {
		const ids = this.current().targetIds;
		return this.draftTarget ?? (ids.length ? ids[ids.length - 1] : null);
	}

	/**
	 * Saves the selected phrase's dirty draft before any other action; false (draft kept, banner
	 * shown) when the editor refuses to flush or the draft cannot be written.
	 */
	flushDraft(validate = false): boolean {
		if (!this.deps.flushEditor()) return false;
		const phraseId = this.draftPhraseId();
		const versionId = this.versionId();
		const project = this.deps.project();
		if (!phraseId || !versionId || !project) return true;
		const key = draftKey(project.metadata.id, versionId, phraseId);
		const draft = this.drafts.get(key);
		if (!isDraftDirty(draft)) {
			if (draft) this.drafts.delete(key);
			this.draftTarget = null;
			if (validate) return this.guard(() => (this.deps.commitBand(this.target(), { kind: 'validate', ids: [phraseId], value: true }, VALIDATE_LABEL), true), false);
			return true;
		}
		return this.guard(() => {
			const next = documentWithDraft(project, versionId, phraseId, draft!, validate);
			this.deps.commitDocument(next, project, validate ? VALIDATE_LABEL : DRAFT_LABEL);
			this.drafts.delete(key);
			this.draftTarget = null;
			this.draftRevision.update((n) => n + 1);
			return true;
		}, false);
	}

	// --- editing ports -------------------------------------------------------------------------

	private target(): BandTarget {
		return { kind: 'adaptation', versionId: this.versionId() ?? '' };
	}

	private readOnly(): boolean {
		return this.accessMessage() !== null;
	}

	/** One side's port, its selection kept in the workspace state; every commit saves the draft first. */
	private sidePort(side: 'source' | 'target', versionId: string): EditingPort {
		const scope: BandTarget = side === 'source' ? { kind: 'source' } : { kind: 'adaptation', versionId };
		const empty: BandData = { tracks: [], phrases: [] };
		const inner = createScopePort({
			scope,
			band: () => (side === 'source' ? this.view()?.source : this.view()?.target) ?? empty,
			hostReadOnly: () => this.readOnly(),
			roleFilter: () => null,
			commit: (command, options) => {
				this.deps.commitBand(scope, command, options?.label ?? 'Modifier l’adaptation');
			}
		});
		const field = side === 'source' ? 'sourceIds' : 'targetIds';
		const port: EditingPort & BandEditingPort = {
			scope,
			read: () => inner.read(),
			get readOnly() {
				return inner.readOnly;
			},
			isCueLocked: (id) => inner.isCueLocked(id),
			mergeEligibility: (ids) => inner.mergeEligibility(ids),
			selectedIds: () => new Set(this.current()[field]),
			select: (ids) => (side === 'source' ? this.selectSource(ids) : this.selectTarget(ids)),
			onSelectionChange: (listener) => {
				this.selectionListeners.add(listener);
				return () => void this.selectionListeners.delete(listener);
			},
			commit: (command, options) => {
				if (!this.flushDraft()) throw new AdaptationError('DRAFT_PENDING', 'Enregistrez ou récupérez le brouillon avant de continuer.');
				try {
					inner.commit(command, options);
				} catch (err) {
					this.banner.set(messageOf(err));
					throw err;
				}
			}
		};
		if (side === 'target') {
			port.textEditor = this.textEditor();
			port.editCue = (id) => this.editCue(id);
		} else {
			port.editCue = (id) => this.editCue(id);
		}
		return port;
	}

	private sides(): { source: EditingPort; target: EditingPort } | null {
		const versionId = this.versionId();
		if (!versionId) return null;
		if (this.ports?.versionId !== versionId) this.ports = { versionId, source: this.sidePort('source', versionId), target: this.sidePort('target', versionId) };
		return this.ports;
	}

	/**
	 * The port the band works through: the version alone, or (comparing) the VO and the version
	 * side by side, laid out by role when the focus is by role.
	 */
	getEditingPort(): BandEditingPort | null {
		const sides = this.sides();
		const project = this.deps.project();
		if (!sides || !project) return null;
		const s = this.current();
		if (!s.compareSource) return sides.target as BandEditingPort;
		const lanes = roleLanesShown(s, project);
		const roles = () => this.deps.project()?.roles ?? [];
		const wrap = (p: EditingPort) => (lanes ? createRoleFocusPort(p, (band) => roleFocusLayout(band, roles()), roles) : p);
		const source = wrap(sides.source);
		const target = wrap(sides.target);
		const compare = createComparePort(source, target);
		const version = project.adaptation!.versions.find((v) => v.id === s.versionId)!;
		const voLanguage = project.adaptation?.sourceLanguage ?? '';
		const [voGroup, versionGroup] = compare.groups!;
		const groups = [
			{ ...voGroup, title: 'VO', detail: voLanguage ? languageLabel(voLanguage) : 'à définir' },
			{ ...versionGroup, title: version.language.toUpperCase(), detail: version.name }
		];
		const textEditor = this.textEditor();
		const editCue = (id: string) => this.editCue(id);
		const sourceBand = Object.assign(bandPort(source), { editCue });
		const targetBand = Object.assign(bandPort(target), { editCue, textEditor });
		const sideFor = (id: string): BandEditingPort => (sides.source.read().phrases.some((p) => p.id === id) ? sourceBand : targetBand);
		return {
			scope: compare.scope,
			read: () => compare.read(),
			get readOnly() {
				return compare.readOnly;
			},
			isCueLocked: (id) => compare.isCueLocked(id),
			mergeEligibility: (ids) => compare.mergeEligibility(ids),
			selectedIds: () => compare.selectedIds(),
			select: (ids) => compare.select(ids),
			onSelectionChange: (listener) => compare.onSelectionChange(listener),
			commit: (command, options) => compare.commit(command, options),
			get minimapTrackIds() {
				return compare.minimapTrackIds;
			},
			groups,
			forCue: sideFor,
			textEditor,
			editCue
		};
	}

	private textEditor(): CueTextEditorPort {
		return {
			begin: (id) => {
				if (!this.flushDraft()) return false;
				const phrase = this.phrase(id);
				const key = this.key(id);
				if (!phrase || !key) return false;
				if (!this.drafts.has(key)) this.drafts.set(key, startDraft(phrase));
				this.draftTarget = id;
				return true;
			},
			updateSegments: (id, segments) => this.typeSegments(id, segments),
			save: () => this.flushDraft(),
			cancel: (id) => this.discardDraft(id)
		};
	}

	/** Shows a phrase for editing in the inspector (the band hands it over). */
	editCue(id: string): void {
		const view = this.view();
		if (!view) return;
		if (view.target.phrases.some((p) => p.id === id)) this.selectTarget([id]);
		else if (view.source.phrases.some((p) => p.id === id)) this.selectSource([id]);
		else return;
		this.deps.focusInspector();
	}

	// --- selection -----------------------------------------------------------------------------

	selectTarget(ids: readonly string[]): void {
		const shown = new Set(this.view()?.target.phrases.map((p) => p.id) ?? []);
		const s = this.current();
		const next = [...new Set(ids)].filter((id) => shown.has(id));
		if (!sameSet(next, s.targetIds) && !this.flushDraft()) return;
		this.set({ ...this.current(), targetIds: next, focusedBand: 'target', ...(next.length ? { sourceIds: [] } : {}) });
	}

	/** Selecting VO phrases also selects, on the version side, the phrases linked to them. */
	selectSource(ids: readonly string[]): void {
		const view = this.view();
		const project = this.deps.project();
		if (!view || !project) return;
		const shown = new Set(view.source.phrases.map((p) => p.id));
		const sourceIds = [...new Set(ids)].filter((id) => shown.has(id));
		const version = findVersion(project, this.versionId()!);
		const chosen = new Set(sourceIds);
		const linked = view.target.phrases
			.filter((p) => (version.cues[p.id]?.sourceIds ?? []).some((id) => chosen.has(id)))
			.sort((a, b) => a.startTime - b.startTime || a.id.localeCompare(b.id))
			.map((p) => p.id);
		if (!sameSet(linked, this.current().targetIds) && !this.flushDraft()) return;
		this.set({ ...this.current(), sourceIds, targetIds: linked, focusedBand: 'source' });
	}

	clearSelection(): void {
		if (!this.flushDraft()) return;
		this.set({ ...this.current(), sourceIds: [], targetIds: [] });
	}

	selectAll(): void {
		const view = this.view();
		if (!view) return;
		if (this.current().focusedBand === 'source' && this.current().compareSource) this.selectSource(view.source.phrases.map((p) => p.id));
		else this.selectTarget(view.target.phrases.map((p) => p.id));
	}

	private selectedTarget(): Phrase[] {
		const view = this.view();
		const ids = new Set(this.current().targetIds);
		return (view?.target.phrases ?? []).filter((p) => ids.has(p.id)).sort(byStartTrackId);
	}

	/** An editable selection: access granted, version band focused, something selected, nothing locked. */
	editableSelection(): boolean {
		const s = this.current();
		const view = this.view();
		if (!view || this.readOnly()) return false;
		if (s.compareSource && s.focusedBand !== 'target') return false;
		const chosen = this.selectedTarget();
		if (!chosen.length) return false;
		const locked = new Set(view.target.tracks.filter((t) => t.isLocked).map((t) => t.id));
		return !chosen.some((p) => locked.has(p.trackId));
	}

	// --- commands ------------------------------------------------------------------------------

	/** Runs a command after saving the draft; its refusal reaches the banner. */
	private run(command: () => void): boolean {
		if (!this.flushDraft()) return false;
		return this.guard(() => (command(), true), false);
	}

	private commitTarget(command: BandCommand, label: string): void {
		this.sides()!.target.commit(command, { label });
	}

	mergeEligible(): boolean {
		const ids = this.current().targetIds;
		return ids.length > 1 && !!this.sides()?.target.mergeEligibility(ids).ok;
	}

	mergeSelection(): boolean {
		return this.run(() => {
			const ids = this.selectedTarget().map((p) => p.id);
			const check = this.sides()!.target.mergeEligibility(ids);
			if (!check.ok) throw new AdaptationError('MERGE_INVALID', check.reason ?? 'Fusion impossible.');
			const before = new Set(this.view()!.target.phrases.map((p) => p.id));
			this.commitTarget({ kind: 'merge-cues', ids }, 'Fusionner les répliques');
			const merged = this.view()?.target.phrases.find((p) => !before.has(p.id));
			if (merged) this.selectTarget([merged.id]);
		});
	}

	/** The cut at the playhead, offered only for one selected phrase that contains it. */
	sliceOffer(): { id: string; time: number; textIndex: number } | null {
		const chosen = this.selectedTarget();
		return chosen.length === 1 ? sliceAtPlayhead(chosen[0], this.deps.playhead()) : null;
	}

	splitSelection(): boolean {
		const offer = this.sliceOffer();
		if (!offer) return false;
		return this.run(() => this.commitTarget({ kind: 'slice-cue', ...offer }, 'Découper la réplique'));
	}

	remove(): boolean {
		if (!this.editableSelection()) return false;
		return this.run(() => {
			const ids = this.selectedTarget().map((p) => p.id);
			this.commitTarget({ kind: 'replace-cues', upserts: [], deleteIds: ids }, 'Supprimer les répliques adaptées');
			this.set({ ...this.current(), targetIds: [] });
		});
	}

	/** "Ajouter les nouvelles sources": every VO phrase kept by the filters and not adapted yet. */
	addNewSources(): boolean {
		return this.run(() => {
			const project = this.deps.project()!;
			const f = activeFilters(this.current());
			const next = addNewSources(project, this.versionId()!, { roleIds: f.roleIds, trackIds: f.trackIds });
			this.deps.commitDocument(next, project, 'Ajouter les nouvelles sources');
		});
	}

	/** A phrase at the playhead, on the track and with the role the filters and selection give. */
	addCue(): boolean {
		return this.run(() => {
			const project = this.deps.project()!;
			const view = this.view()!;
			const s = this.current();
			const f = activeFilters(s);
			const version = findVersion(project, this.versionId()!);
			const tracks = f.trackIds ? version.tracks.filter((t) => f.trackIds!.includes(t.id)) : version.tracks;
			const selected = this.selectedTarget()[this.selectedTarget().length - 1];
			const place = addCuePlace({ project, tracks, selected, roleFilter: f.roleIds, trackFilter: f.trackIds });
			const before = new Set(version.phrases.map((p) => p.id));
			const next = addAdaptedPhrase(project, version.id, { time: this.deps.playhead(), ...place });
			this.deps.commitDocument(next, project, 'Ajouter une réplique adaptée');
			const added = findVersion(next, version.id).phrases.find((p) => !before.has(p.id));
			void view;
			if (added) {
				this.set({ ...this.current(), targetIds: [added.id], sourceIds: [], focusedBand: 'target' });
				this.deps.focusInspector();
			}
		});
	}

	/** "Adapter la réplique VO": the selected VO phrase gets its adaptation, and stays selected. */
	adaptSelectedSource(): boolean {
		const sourceId = this.current().sourceIds[0];
		if (!sourceId) return false;
		return this.run(() => {
			const project = this.deps.project()!;
			const next = adaptSourcePhrase(project, this.versionId()!, sourceId);
			this.deps.commitDocument(next, project, 'Adapter la réplique VO');
			this.selectSource([sourceId]);
		});
	}

	/** Next or previous phrase of the focused side; `pending` stops only where work remains. */
	navigate(direction: 1 | -1, pending = false): boolean {
		const view = this.view();
		const project = this.deps.project();
		if (!view || !project || !this.flushDraft()) return false;
		const s = this.current();
		const onSource = !pending && s.compareSource && s.focusedBand === 'source';
		const phrases = onSource ? view.source.phrases : view.target.phrases;
		const selected = onSource ? s.sourceIds : s.targetIds;
		let id: string | null;
		if (pending) {
			const statuses = versionStatuses(project, this.versionId()!);
			id = pendingPhrase(phrases, (pid) => statuses.get(pid) ?? 'empty', selected, this.deps.playhead(), direction);
			if (!id) {
				this.deps.notice('Toutes les répliques affichées sont validées.', 'info');
				return false;
			}
		} else id = neighbourPhrase(phrases, selected, this.deps.playhead(), direction);
		if (!id) return false;
		if (onSource) this.selectSource([id]);
		else this.selectTarget([id]);
		const phrase = phrases.find((p) => p.id === id)!;
		this.deps.seek(phrase.startTime);
		return true;
	}

	/** Saves the single selected phrase with validation and goes to the next one to work on. */
	validateAndNext(): boolean {
		if (!this.editableSelection() || this.current().targetIds.length !== 1) return false;
		if (!this.flushDraft(true)) return false;
		this.navigate(1, true);
		this.deps.focusInspector();
		return true;
	}

	toggleStyle(style: StyleName): boolean {
		if (!this.editableSelection()) return false;
		return this.run(() => {
			const chosen = this.selectedTarget();
			const upserts = withStyle(chosen, style, !allStyled(chosen, style));
			this.commitTarget({ kind: 'replace-cues', upserts, deleteIds: [] }, 'Modifier la mise en forme');
		});
	}

	playPhrase(): void {
		const s = this.current();
		const view = this.view();
		if (!view) return;
		const onSource = s.compareSource && s.focusedBand === 'source';
		const ids = onSource ? s.sourceIds : s.targetIds;
		const phrases = onSource ? view.source.phrases : view.target.phrases;
		const phrase = phrases.find((p) => p.id === ids[ids.length - 1]) ?? phrases.find((p) => p.startTime <= this.deps.playhead() && p.endTime > this.deps.playhead());
		if (!phrase) return;
		const { pre, post } = this.deps.rolls();
		this.deps.playRange(Math.max(0, phrase.startTime - pre), phrase.endTime + post);
	}

	history(direction: 'undo' | 'redo'): boolean {
		if (!this.flushDraft()) return false;
		return this.guard(() => (direction === 'undo' ? this.deps.undo() : this.deps.redo()), false);
	}

	// --- clipboard -----------------------------------------------------------------------------

	/** What the copy button copies now. */
	copyText(forCut = false): string | null {
		const project = this.deps.project();
		const versionId = this.versionId();
		const s = this.current();
		if (!project || !versionId) return null;
		if (!forCut && s.compareSource && s.focusedBand === 'source') {
			const ids = new Set(s.sourceIds);
			const chosen = (this.view()?.source.phrases ?? []).filter((p) => ids.has(p.id)).sort((a, b) => a.startTime - b.startTime);
			return chosen.length ? chosen.map((p) => p.text).join('\n') : null;
		}
		if (!s.targetIds.length) return null;
		const side: CopySide = s.compareSource && !forCut ? get(this.copySide) : 'target';
		const format: CopyFormat = s.compareSource ? get(this.copyFormat) : 'plain';
		return copySelection(project, versionId, s.targetIds, side, format);
	}

	/** Puts a text on the clipboard; a refused clipboard opens "Copie manuelle" with that text. */
	private async offer(text: () => string | null): Promise<boolean> {
		let chosen: string | null;
		try {
			chosen = text();
		} catch (err) {
			this.report(err);
			return false;
		}
		if (chosen === null) return false;
		try {
			await this.deps.writeClipboard(chosen);
			return true;
		} catch {
			this.manualCopy.set({ text: chosen });
			return false;
		}
	}

	/** Copies the selection's text (or the one given). */
	async copy(text?: string | null): Promise<boolean> {
		if (!this.flushDraft()) return false;
		const copied = await this.offer(() => text ?? this.copyText());
		if (copied) this.deps.notice('Textes copiés.', 'info');
		return copied;
	}

	async copySource(): Promise<boolean> {
		const s = this.current();
		const project = this.deps.project();
		if (!s.compareSource || !project || !this.versionId() || !(s.targetIds.length || s.sourceIds.length)) return false;
		return this.guard(() => {
			const text = s.targetIds.length
				? copySelection(project, this.versionId()!, s.targetIds, 'source', 'plain')
				: (this.view()?.source.phrases ?? []).filter((p) => s.sourceIds.includes(p.id)).sort((a, b) => a.startTime - b.startTime).map((p) => p.text).join('\n');
			return this.copy(text);
		}, Promise.resolve(false));
	}

	/** Copies the version's selected phrases, then deletes them when nothing moved meanwhile. */
	async cut(): Promise<boolean> {
		if (!this.editableSelection()) return false;
		if (!this.flushDraft()) return false;
		const project = this.deps.project();
		const ids = [...this.current().targetIds];
		if (!(await this.offer(() => this.copyText(true)))) return false;
		if (this.deps.project() !== project || !sameSet(this.current().targetIds, ids)) return false;
		return this.remove();
	}

	/** Opens the paste dialog for the selection. */
	paste(): boolean {
		if (!this.editableSelection() || !this.flushDraft()) return false;
		this.pasteRequest.set({ versionId: this.versionId()!, ids: [...this.current().targetIds] });
		return true;
	}

	previewPaste(request: PasteRequest, text: string, format: CopyFormat): PastePreview {
		return previewPaste(this.deps.project()!, request.versionId, request.ids, text, format);
	}

	/** Applies a previewed paste as one undo step; throws for the dialog to show. */
	applyPaste(preview: PastePreview): void {
		const project = this.deps.project();
		if (!project) throw new AdaptationError('NO_PROJECT', 'Aucun projet ouvert.');
		if (!this.flushDraft()) throw new AdaptationError('DRAFT_PENDING', 'Enregistrez ou récupérez le brouillon avant de continuer.');
		const s = this.current();
		const next = applyPaste(project, preview, s.versionId ? { versionId: s.versionId, ids: s.targetIds } : null);
		this.deps.commitDocument(next, project, 'Coller les adaptations');
		this.pasteRequest.set(null);
	}

	// --- standalone project --------------------------------------------------------------------

	/** "Créer un projet à partir de cette version…": through the save dialog into the library. */
	async createStandalone(): Promise<boolean> {
		const project = this.deps.project();
		const versionId = this.versionId();
		if (!project || !versionId || !this.flushDraft()) return false;
		try {
			const version = findVersion(project, versionId);
			const name = `${project.metadata.name} · ${version.name}`;
			const userPath = await this.deps.chooseFile({
				title: 'Créer un projet à partir de cette version',
				defaultPath: `${fitNameStem(fileSlug(name), 7)}.rezeru`,
				filters: [{ name: 'Projet Velmaris', extensions: ['rezeru'] }]
			});
			if (!userPath) return false;
			await this.deps.createStandalone(project, { kind: 'adaptation', versionId }, { name, userPath });
			this.deps.notice('Projet créé à partir de cette version. Vous pouvez l’ouvrir pour le doublage.', 'info');
			return true;
		} catch (err) {
			this.report(err);
			return false;
		}
	}

	/**
	 * What the panels and dialogs beside the band act through: the draft saved first, documents
	 * committed as one step (a refusal thrown for the caller to show), refusals in the banner,
	 * the version's selection and the drafts of its phrases.
	 */
	panelHost(): PanelHost {
		return {
			flushDraft: () => this.flushDraft(),
			commit: (build, label) => {
				const project = this.deps.project();
				if (!project) throw new AdaptationError('NO_PROJECT', 'Aucun projet ouvert.');
				if (!this.flushDraft()) throw new AdaptationError('DRAFT_PENDING', 'Récupérez le brouillon avant de continuer.');
				this.deps.commitDocument(build(this.deps.project()!), this.deps.project()!, label);
			},
			report: (err) => this.report(err),
			select: (ids) => this.selectTarget(ids),
			seek: (time) => this.deps.seek(time),
			draft: {
				state: (id) => {
					const draft = this.draftOf(id);
					if (!draft) return null;
					const phrase = this.phrase(id);
					return { text: draft.text, before: draft.before, dirty: isDraftDirty(draft), stale: !phrase || phrase.text !== draft.before };
				},
				begin: (id) => {
					const key = this.key(id);
					const phrase = this.phrase(id);
					if (key && phrase && !this.drafts.has(key)) this.drafts.set(key, startDraft(phrase));
				},
				update: (id, text) => this.typeDraft(id, text),
				save: (id, options) => {
					if (this.draftPhraseId() !== id) this.draftTarget = id;
					return this.flushDraft(options?.validate === true);
				},
				cancel: (id) => this.discardDraft(id)
			}
		};
	}

	/** Applies a whole-document edit made by a dialog (version creation, renaming…) as one step. */
	commitDocumentEdit(edit: (project: ProjectDocument) => ProjectDocument, label: string): boolean {
		const project = this.deps.project();
		if (!project) return false;
		return this.run(() => void this.deps.commitDocument(edit(project), project, label));
	}

	/** Applies one band command to the version (for the panels beside the band). */
	commitVersionCommand(command: BandCommand, label: string): boolean {
		return this.run(() => this.commitTarget(command, label));
	}
}

function sameFilters(a: WorkspaceState, b: WorkspaceState): boolean {
	const fa = activeFilters(a);
	const fb = activeFilters(b);
	const eq = <T>(x: readonly T[] | null, y: readonly T[] | null) => x === y || (!!x && !!y && x.length === y.length && x.every((v, i) => v === y[i]));
	return eq(fa.roleIds, fb.roleIds) && eq(fa.trackIds, fb.trackIds);
}

/** A port as the band reads it, its read-only state read when asked. */
function bandPort(port: EditingPort): BandEditingPort {
	return {
		scope: port.scope,
		read: () => port.read(),
		get readOnly() {
			return port.readOnly;
		},
		isCueLocked: (id) => port.isCueLocked(id),
		mergeEligibility: (ids) => port.mergeEligibility(ids),
		selectedIds: () => port.selectedIds(),
		select: (ids) => port.select(ids),
		onSelectionChange: (listener) => port.onSelectionChange(listener),
		commit: (command, options) => port.commit(command, options)
	};
}
