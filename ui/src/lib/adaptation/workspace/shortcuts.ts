// The keyboard actions of the workspace while a version is edited; the editor keeps its own
// allowlist enabled beside them (save, open, export, bookmarks and loops…).
import type { ShortcutHandler } from '../../state/shortcuts';
import type { AdaptationWorkspace } from './workspace';

export interface ShortcutContext {
	video: { paused(): boolean; play(): void; pause(): void; seek(t: number): void; duration(): number };
	fps(): number;
	nudge(seconds: number): void;
	speed: { down(): void; up(): void; reset(): void };
	zoom: { in(): void; out(): void; fit(): void };
	/** Focuses the version's phrase list. */
	find(): void;
}

/** Typing in the adapted phrase's text field still lets "adaptation.validateNext" through. */
const inTargetField = (el: Element) => !!el.closest('[data-testid="adaptation-target"]');

export function workspaceShortcuts(ws: AdaptationWorkspace, ctx: ShortcutContext): ShortcutHandler[] {
	const on = () => ws.isActive() && ws.versionId() !== null;
	const writable = () => on() && ws.accessMessage() === null;
	const editable = () => on() && ws.editableSelection();
	const compare = () => on() && ws.current().compareSource;
	const oneEditable = () => editable() && ws.current().targetIds.length === 1;
	const table: [string, () => boolean, () => void][] = [
		['togglePlay', on, () => (ctx.video.paused() ? ctx.video.play() : ctx.video.pause())],
		['stop', on, () => (ctx.video.pause(), ctx.video.seek(0))],
		['playCue', on, () => ws.playPhrase()],
		['speedDown', on, ctx.speed.down],
		['speedUp', on, ctx.speed.up],
		['speedReset', on, ctx.speed.reset],
		['goToStart', on, () => ctx.video.seek(0)],
		['goToEnd', on, () => ctx.video.seek(ctx.video.duration())],
		['nextPhrase', on, () => void ws.navigate(1)],
		['prevPhrase', on, () => void ws.navigate(-1)],
		['nudgeForward', on, () => ctx.nudge(1)],
		['nudgeBackward', on, () => ctx.nudge(-1)],
		['nudgeForwardFrame', on, () => ctx.nudge(1 / ctx.fps())],
		['nudgeBackwardFrame', on, () => ctx.nudge(-1 / ctx.fps())],
		['zoomIn', on, ctx.zoom.in],
		['zoomOut', on, ctx.zoom.out],
		['zoomFit', on, ctx.zoom.fit],
		['undo', writable, () => void ws.history('undo')],
		['redo', writable, () => void ws.history('redo')],
		['copy', () => on() && (ws.current().targetIds.length > 0 || ws.current().sourceIds.length > 0), () => void ws.copy()],
		['cut', editable, () => void ws.cut()],
		['paste', editable, () => void ws.paste()],
		['delete', editable, () => void ws.remove()],
		['selectAll', on, () => ws.selectAll()],
		['find', on, ctx.find],
		['editSelected', () => on() && ws.current().targetIds.length > 0, () => ws.editCue(ws.current().targetIds.at(-1)!)],
		['sliceAtPlayhead', () => editable() && ws.sliceOffer() !== null, () => void ws.splitSelection()],
		['mergePhrases', () => editable() && ws.mergeEligible(), () => void ws.mergeSelection()],
		['formatBold', editable, () => void ws.toggleStyle('bold')],
		['formatItalic', editable, () => void ws.toggleStyle('italic')],
		['formatUnderline', editable, () => void ws.toggleStyle('underline')],
		['adaptation.validateNext', oneEditable, () => void ws.validateAndNext()],
		['adaptation.nextPending', on, () => void ws.navigate(1, true)],
		['adaptation.prevPending', on, () => void ws.navigate(-1, true)],
		['adaptation.copySource', () => compare() && (ws.current().targetIds.length > 0 || ws.current().sourceIds.length > 0), () => void ws.copySource()],
		[
			'adaptation.toggleOverview',
			() => compare() && (ws.current().timelineOverview || (ws.current().focusMode === 'role' ? ws.current().roleIds !== null : ws.current().trackIds !== null)),
			() => ws.update({ timelineOverview: !ws.current().timelineOverview })
		]
	];
	return table.map(([action, enabled, run]) => ({
		action,
		enabled,
		onTrigger: () => {
			if (enabled()) run();
		},
		...(action === 'adaptation.validateNext' ? { allowInText: inTargetField } : {})
	}));
}
