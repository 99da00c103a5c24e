// The editor's keyboard actions: one handler per action for the shortcut registry, with the rules
// that enable or refuse it (view, adaptation, the PDF import dialog, preview, read-only, a
// collaborator editing the phrase) and what each does through the project store.
import { get } from 'svelte/store';
import type { Phrase, StyleName } from '../../document/types';
import { formatTimecode } from '../../document/timecode';
import type { ShortcutHandler } from '../../state/shortcuts';
import {
	activeLoop,
	currentProject,
	editGestureOpen,
	focusPhraseSearchTrigger,
	inlineEditTrigger,
	playheadTime,
	redo,
	selectedPhrase,
	selectedSegmentBoundaryState,
	undo
} from '../../state/project';
import * as store from '../../state/projectStore';
import { bandSelection, selectedBookmarkId } from '../../band/selection';
import { isSplitToolActive } from '../../band/splitTool';
import type { SharedVideoFace } from '../../playback/sharedVideoFace';
import { errorText } from '../../text';

/** Stays enabled in the band workspace while the adaptation workspace is active. */
const ADAPTATION_ALLOWLIST: ReadonlySet<string> = new Set([
	'new', 'open', 'importVideo', 'export', 'goToTimecode', 'enterEditMode', 'enterPreviewMode', 'togglePreviewFullscreen',
	'nextBookmark', 'prevBookmark', 'nextLoop', 'prevLoop', 'addBookmark', 'addLoop', 'clearLoop',
	'collab.follow', 'collab.session.toggle', 'collab.call'
]);

/** The shared video's commands the keys use (playback/'s face in the editor, a fake in tests). */
export type VideoControl = Pick<SharedVideoFace, 'paused' | 'play' | 'pause' | 'seek' | 'duration'>;

/** What the page gives the handlers. */
export interface KeyboardContext {
	view(): string;
	adaptationActive(): boolean;
	pdfImportOpen(): boolean;
	isPreview(): boolean;
	readOnly(): boolean;
	/** The name of a collaborator editing one of these phrases, or null. */
	peerEditing(phraseIds: readonly string[]): string | null;
	notice(message: string, kind?: 'info' | 'warn'): void;
	track(name: string, props?: Record<string, unknown>): void;
	video: VideoControl;
	/** Asks the inspector to commit its pending edit; false refuses. */
	flushInspector(): boolean;
	realtimeUndo: { active(): boolean; undo(): void; redo(): void };
	applyInspectorStyle(phraseId: string, style: StyleName): void;
	actions: {
		save(): void;
		saveAs(): void;
		newProject(): void;
		openProjectFile(): void;
		chooseVideo(): void;
		openExport(): void;
		togglePreviewFullscreen(): void;
		setMode(mode: 'edit' | 'preview'): void;
		showTab(tab: string): void;
		goToTimecode(): void;
		replace(): void;
		openRolePicker(apply: (roleId: string) => void): void;
		openSignPicker(): void;
		collab: { follow(): void; toggleSession(): void; call(): void };
	};
}

const STYLE_KEYS: Record<StyleName, 'isBold' | 'isItalic' | 'hasUnderline'> = { bold: 'isBold', italic: 'isItalic', underline: 'hasUnderline' };

/** The character index of a split at time t: the characters before its segment plus its share of this one. */
export function splitIndexAt(phrase: Pick<Phrase, 'segments'>, t: number): number | null {
	let before = 0;
	for (const seg of phrase.segments ?? []) {
		const text = seg.text ?? '';
		if (seg.startTime < t && t < seg.endTime) {
			const span = seg.endTime - seg.startTime;
			return before + (span > 0 ? Math.floor(((t - seg.startTime) / span) * text.length + 0.5) : 0);
		}
		before += text.length;
	}
	return null;
}

const frameStep = () => 1 / (get(currentProject)?.video?.source?.fps || 25);

export function createKeyboardHandlers(ctx: KeyboardContext): ShortcutHandler[] {
	const editBlocked = () => ctx.isPreview() || ctx.readOnly();
	const phraseOrNotice = (): Phrase | null => {
		const p = get(selectedPhrase);
		if (!p) ctx.notice('Sélectionnez une réplique', 'info');
		return p;
	};
	const peerFree = (ids: readonly string[]) => {
		const who = ctx.peerEditing(ids);
		if (who) ctx.notice(`${who} édite cette réplique.`, 'info');
		return !who;
	};
	const multi = () => get(bandSelection);
	const multiPhrases = () => [...multi().phraseIds];
	const hasMulti = () => !bandSelection.isEmpty();
	const targets = (): string[] => {
		const ids = multiPhrases();
		if (ids.length) return ids;
		const p = get(selectedPhrase);
		return p ? [p.id] : [];
	};
	const t = () => get(playheadTime);
	const insideSelected = (p: Phrase) => p.startTime < t() && t() < p.endTime;

	type Guard = 'edit' | 'preview' | null;
	const table: [string, Guard, () => void][] = [
		['save', null, ctx.actions.save],
		['saveAs', null, ctx.actions.saveAs],
		['delete', 'edit', () => {
			const s = multi();
			if (hasMulti()) {
				if (!peerFree([...s.phraseIds])) return;
				store.deletePhrasesBookmarksAndLoops([...s.phraseIds], [...s.bookmarkIds], [...s.loopIds]);
				bandSelection.clear();
				return;
			}
			const boundary = get(selectedSegmentBoundaryState);
			if (boundary) {
				if (peerFree([boundary.phraseId])) store.mergeSelectedSegmentBoundary();
				return;
			}
			const p = get(selectedPhrase);
			if (p) {
				if (peerFree([p.id])) store.deletePhrase(p.id);
				return;
			}
			const bm = get(selectedBookmarkId);
			if (bm) {
				store.deleteBookmark(bm);
				selectedBookmarkId.set(null);
				return;
			}
			const loop = get(activeLoop);
			if (loop) store.deleteLoop(loop.id);
		}],
		['new', null, ctx.actions.newProject],
		['open', null, ctx.actions.openProjectFile],
		['importVideo', 'edit', ctx.actions.chooseVideo],
		...(['bold', 'italic', 'underline'] as StyleName[]).map(
			(style): [string, Guard, () => void] => [`format${style[0].toUpperCase()}${style.slice(1)}`, 'edit', () => {
				const ids = multiPhrases();
				if (ids.length > 1) store.setPhrasesFormat(ids, style, !store.phrasesAllFullyStyled(ids, style));
				else {
					const p = get(selectedPhrase);
					if (p) ctx.applyInspectorStyle(p.id, style);
				}
			}]
		),
		['export', null, ctx.actions.openExport],
		['togglePreviewFullscreen', null, ctx.actions.togglePreviewFullscreen],
		['enterEditMode', null, () => ctx.actions.setMode('edit')],
		['enterPreviewMode', null, () => ctx.actions.setMode('preview')],
		['roles', null, () => ctx.actions.showTab('roles')],
		['togglePlay', null, () => (ctx.video.paused() ? ctx.video.play() : ctx.video.pause())],
		['stop', null, () => {
			if (get(selectedSegmentBoundaryState)) return store.clearSegmentBoundarySelection();
			isSplitToolActive.set(false);
			ctx.video.pause();
			ctx.video.seek(0);
		}],
		['playCue', null, () => store.playCueWithRolls()],
		['speedDown', null, () => store.cyclePlaybackSpeedDown()],
		['speedUp', null, () => store.cyclePlaybackSpeedUp()],
		['speedReset', null, () => store.resetPlaybackSpeed()],
		['goToStart', null, () => ctx.video.seek(0)],
		['goToEnd', null, () => ctx.video.seek(ctx.video.duration())],
		['goToTimecode', null, ctx.actions.goToTimecode],
		['replace', 'edit', ctx.actions.replace],
		['zoomIn', 'preview', () => store.zoomTimelineIn()],
		['zoomOut', 'preview', () => store.zoomTimelineOut()],
		['zoomFit', 'preview', () => store.zoomTimelineFit()],
		['duplicateLine', 'edit', () => {
			const p = get(selectedPhrase);
			if (p) store.duplicatePhrase(p.id);
		}],
		['cut', 'edit', () => {
			const ids = targets();
			if (!ids.length || !peerFree(ids)) return;
			store.cutPhrases(ids);
			bandSelection.clear();
		}],
		['copy', 'preview', () => {
			const ids = targets();
			if (ids.length) store.copyPhrases(ids);
		}],
		['selectAll', 'preview', () => {
			const all = (get(currentProject)?.phrases ?? []).map((p) => p.id);
			bandSelection.set({ phraseIds: all });
			if (all.length === 1) store.selectPhrase(all[0]);
		}],
		['paste', 'edit', () => {
			const pasted = store.pastePhrases(t(), get(currentProject)?.timeline?.activeTrackId ?? undefined);
			if (pasted.length) bandSelection.set({ phraseIds: pasted });
		}],
		['newLine', 'edit', () => void store.addPhraseAtPlayhead()],
		['find', 'preview', () => focusPhraseSearchTrigger.set(Date.now())],
		...(['undo', 'redo'] as const).map((which): [string, Guard, () => void] => [which, 'edit', () => {
			if (editGestureOpen() || !ctx.flushInspector()) return;
			try {
				if (ctx.realtimeUndo.active()) ctx.realtimeUndo[which]();
				else if (which === 'undo') undo();
				else redo();
			} catch (err) {
				ctx.notice(errorText(err), 'warn');
			}
		}]),
		['nextPhrase', null, () => void store.selectNextPhraseInActiveRole()],
		['prevPhrase', null, () => void store.selectPrevPhraseInActiveRole()],
		['nextBookmark', null, () => void store.seekToNextBookmark()],
		['prevBookmark', null, () => void store.seekToPrevBookmark()],
		['nudgeForward', null, () => store.nudgePlayhead(1)],
		['nudgeBackward', null, () => store.nudgePlayhead(-1)],
		['nudgeForwardFrame', null, () => store.nudgePlayhead(frameStep())],
		['nudgeBackwardFrame', null, () => store.nudgePlayhead(-frameStep())],
		['editSelected', 'edit', () => {
			const p = get(selectedPhrase);
			if (p) inlineEditTrigger.set(p.id);
		}],
		['splitTool', 'edit', () => {
			const active = !get(isSplitToolActive);
			isSplitToolActive.set(active);
			ctx.track('editor.tool_changed', { tool: 'split', active });
		}],
		['addBookmark', 'edit', () => {
			const doc = get(currentProject);
			store.addBookmark({
				timecode: t(),
				timecodeString: formatTimecode(t(), doc?.timeline?.startTimecodeOffset ?? 0, doc?.video?.source?.fps || 25),
				label: ''
			});
		}],
		['addLoop', 'edit', () => void store.addLoopAtPlayhead()],
		['clearLoop', 'preview', () => activeLoop.set(null)],
		...(['nextLoop', 'prevLoop'] as const).map((which): [string, Guard, () => void] => [which, null, () => {
			const loops = [...(get(currentProject)?.loops ?? [])].sort((a, b) => a.startTime - b.startTime);
			const at = t();
			const loop = which === 'nextLoop' ? loops.find((l) => l.startTime > at + 0.05) : [...loops].reverse().find((l) => l.startTime < at - 0.05);
			if (loop) ctx.video.seek(loop.startTime);
		}]),
		['panelDialogues', null, () => ctx.actions.showTab('dialogues')],
		['panelRoles', null, () => ctx.actions.showTab('roles')],
		['panelReperes', null, () => ctx.actions.showTab('reperes')],
		['panelAudio', null, () => ctx.actions.showTab('audio')],
		['collab.follow', null, ctx.actions.collab.follow],
		['collab.session.toggle', null, ctx.actions.collab.toggleSession],
		['collab.call', null, ctx.actions.collab.call],
		...([['movePrev', -1], ['moveNext', 1], ['movePrevLarge', -10], ['moveNextLarge', 10]] as const).map(
			([action, frames]): [string, Guard, () => void] => [action, 'edit', () => {
				const shift = frames * frameStep();
				const boundary = get(selectedSegmentBoundaryState);
				if (boundary) return void store.moveSegmentBoundary(boundary.phraseId, boundary.index, shift, { coalesce: true });
				if (hasMulti()) {
					const s = multi();
					return void store.nudgeSelection(shift, { phraseIds: [...s.phraseIds], bookmarkIds: [...s.bookmarkIds], loopIds: [...s.loopIds] }, { coalesce: true });
				}
				const p = phraseOrNotice();
				if (p) store.movePhrase(p.id, shift, { coalesce: true });
			}]
		),
		...([['resizeStartPrev', 'left', -1], ['resizeStartNext', 'left', 1], ['resizeEndPrev', 'right', -1], ['resizeEndNext', 'right', 1]] as const).map(
			([action, side, dir]): [string, Guard, () => void] => [action, 'edit', () => {
				const shift = dir * frameStep();
				const boundary = get(selectedSegmentBoundaryState);
				if (boundary && store.nudgeSegmentGapEdge(boundary.phraseId, boundary.index, side, shift, { coalesce: true })) return;
				const p = phraseOrNotice();
				if (!p) return;
				if (side === 'left') store.resizePhraseStart(p.id, shift, { coalesce: true });
				else store.resizePhraseEnd(p.id, shift, { coalesce: true });
			}]
		),
		['selectPrevSplit', null, () => void (phraseOrNotice() && store.selectPrevSegmentBoundary())],
		['selectNextSplit', null, () => void (phraseOrNotice() && store.selectNextSegmentBoundary())],
		...([['cyclePhraseRoleNext', 'next'], ['cyclePhraseRolePrev', 'prev']] as const).map(
			([action, direction]): [string, Guard, () => void] => [action, 'edit', () => {
				if (hasMulti()) return void store.cyclePhrasesRole(multiPhrases(), direction);
				const p = phraseOrNotice();
				if (p) store.cyclePhraseRole(p.id, direction);
			}]
		),
		['openRolePicker', 'edit', () => {
			const ids = multiPhrases();
			const p = get(selectedPhrase);
			if (ids.length > 1) ctx.actions.openRolePicker((roleId) => void store.setPhrasesRole(ids, roleId));
			else if (p) ctx.actions.openRolePicker((roleId) => void store.setPhraseRole(p.id, roleId));
		}],
		...Array.from({ length: 10 }, (_, i): [string, Guard, () => void] => [`assignRole${i + 1}`, 'edit', () => {
			if (hasMulti()) {
				const role = store.sortRoles(get(currentProject)?.roles ?? [])[i];
				if (role) store.setPhrasesRole(multiPhrases(), role.id);
				return;
			}
			const p = phraseOrNotice();
			if (p) store.setPhraseRoleByIndex(p.id, i);
		}]),
		...([['movePhraseTrackUp', -1], ['movePhraseTrackDown', 1]] as const).map(([action, step]): [string, Guard, () => void] => [action, 'edit', () => {
			if (hasMulti()) return void store.moveSelectedPhrasesTrack(multiPhrases(), step);
			const p = get(selectedPhrase);
			if (p) store.movePhraseTrack(p.id, step);
		}]),
		...Array.from({ length: 8 }, (_, i): [string, Guard, () => void] => [`assignTrack${i + 1}`, 'edit', () => {
			if (hasMulti()) return void store.assignPhrasesToTrack(multiPhrases(), i);
			const p = get(selectedPhrase);
			if (p) store.assignPhraseToTrack(p.id, i);
		}]),
		['cycleActiveTrack', 'edit', () => store.cycleActiveTrack(1)],
		['openSignPicker', 'edit', ctx.actions.openSignPicker],
		['splitAtCaret', 'edit', () => {
			const p = phraseOrNotice();
			if (!p) return;
			if (!insideSelected(p)) return ctx.notice("Le playhead n'est pas dans la réplique sélectionnée", 'info');
			const index = splitIndexAt(p, t());
			if (index === null || !peerFree([p.id])) return;
			store.splitPhrase(p.id, t(), index);
		}],
		['sliceAtPlayhead', 'edit', () => {
			const p = phraseOrNotice();
			if (!p) return;
			if (!insideSelected(p)) return ctx.notice("Le playhead n'est pas dans la réplique sélectionnée", 'info');
			if (peerFree([p.id])) store.slicePhrase(p.id, t());
		}],
		['mergePhrases', 'edit', () => {
			const ids = targets();
			if (!ids.length || !peerFree(ids)) return;
			const result = store.mergePhrases(ids);
			if (!result.ok) return ctx.notice(result.reason, 'info');
			bandSelection.set({ phraseIds: [result.phraseId] });
		}]
	];

	const enabledFor = (action: string) => {
		if (action === 'save' || action === 'saveAs') return () => !ctx.pdfImportOpen();
		// A take recorded or deleted in the dubbing workspace is undone there.
		const dubbingToo = action === 'undo' || action === 'redo';
		return () =>
			((ctx.view() === 'edit' && (!ctx.adaptationActive() || ADAPTATION_ALLOWLIST.has(action))) || (dubbingToo && ctx.view() === 'dubbing')) &&
			!ctx.pdfImportOpen();
	};
	return table.map(([action, guard, run]) => {
		const enabled = enabledFor(action);
		return {
			action,
			enabled,
			onTrigger: () => {
				if (!enabled()) return;
				if (guard === 'edit' && editBlocked()) return;
				if (guard === 'preview' && ctx.isPreview()) return;
				run();
			}
		};
	});
}

/** Whether a key press lands in a place where the user types or picks. */
function isTypingTarget(el: EventTarget | null): boolean {
	if (!(el instanceof Element)) return false;
	if (el.closest('[role="menu"], [role="listbox"], [role="combobox"], [aria-haspopup]')) return true;
	if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
	return el instanceof HTMLElement && el.isContentEditable;
}

export type DubbingKey = 'prev' | 'next' | 'record' | 'replay' | 'cancel';

const DUBBING_CODES: Record<string, DubbingKey> = { ArrowLeft: 'prev', ArrowRight: 'next', KeyR: 'record', Space: 'replay', Escape: 'cancel' };

/** The dubbing workspace's own keys: the action of a press, or null when it is not one. */
export function dubbingKeyOf(e: Pick<KeyboardEvent, 'code' | 'repeat' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'target'>, recording: boolean): DubbingKey | null {
	if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey || isTypingTarget(e.target)) return null;
	const action = DUBBING_CODES[e.code];
	if (!action) return null;
	if (e.repeat && action !== 'prev' && action !== 'next') return null;
	if (action === 'cancel' && !recording) return null;
	return action;
}
