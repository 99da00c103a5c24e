// The writable stores of the open project: the document and the editor state around it.
import { writable } from 'svelte/store';
import type { Loop, Phrase, ProjectDocument } from '../document/types';
import { ports } from './ports';

export type EditorMode = 'edit' | 'preview' | 'export';

export const currentProject = writable<ProjectDocument | null>(null);
export const isDirty = writable(false);
export const projectFilePath = writable('');
export const appDataFilePath = writable('');
export const projectAutoPersist = writable(false);
export const editorMode = writable<EditorMode>('edit');
export const selectedSegmentBoundaryState = writable<{ phraseId: string; index: number } | null>(null);
export const copiedPhrases = writable<Phrase[] | null>(null);
/** A phrase to edit in place: its id alone (caret at the end of the first line), or with the caret's index in its text. */
export type InlineEditRequest = string | { id: string; caret: number };
export const inlineEditTrigger = writable<InlineEditRequest | null>(null);
export const focusPhraseSearchTrigger = writable(0);
export const focusNewRoleId = writable<string | null>(null);
export const rolePromptOpen = writable(false);
export const timelineViewportWidth = writable(0);
export const scrollTimelineCommand = writable<number | null>(null);
export const seekScrollSuppressedUntil = writable(0);
export const scrollToLoopId = writable<string | null>(null);
/** The loop being played in a loop (drawn at full ink, looped by the player). */
export const activeLoop = writable<Loop | null>(null);
/** The playhead's time: the band writes it while playing; the store's seeks write it too. */
export const playheadTime = writable(0);
/** Time at which the shared video pauses by itself (cue played with its rolls). */
export const scheduledStopTime = writable<number | null>(null);

// Collaboration and the adaptation workspace follow every change of the open project.
currentProject.subscribe((doc) => {
	try {
		ports.adaptationWorkspace.reconcile(doc);
	} catch (err) {
		console.error('[project-store] reconcile failed:', err);
	}
	try {
		ports.collaboration.setMultilingual(!!doc && doc.adaptation !== undefined);
	} catch (err) {
		console.error('[project-store] setMultilingual failed:', err);
	}
});
