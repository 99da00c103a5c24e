// The workspace's keyboard actions, as the editor page hands them over ("prev", "next", "record",
// "replay", "cancel"), over the recorder and the shared video.
import type { Phrase } from '../../document/types';
import type { DubbingKey } from '../../editor/keyboard/handlers';
import type { DubbingEngine, DubbingStateView } from './engine';

export interface ShortcutContext {
	engine: DubbingEngine;
	state: DubbingStateView;
	queue: readonly Phrase[];
	canWrite: boolean;
	/** Preview mode or a dialog of the workspace takes the keyboard. */
	ignoreKeys: boolean;
	video: { paused: boolean; play(): unknown; pause(): unknown } | null;
	/** Prepares the listening back's audio context (needs the user's gesture). */
	prepareAudio(): Promise<unknown>;
	stopSolo(): void;
	clearScheduledStop(): void;
}

/** Starts or stops a take of the current phrase in the workspace's mode. */
export async function toggleRecording(ctx: ShortcutContext): Promise<void> {
	const { engine, state } = ctx;
	if (state.isRecording) {
		if (state.mode === 'continuous') await engine.stopContinuousTake();
		else await engine.cancelTake();
		return;
	}
	const phrase = ctx.queue[state.cursorIndex];
	if (!phrase || !ctx.canWrite) return;
	await ctx.prepareAudio();
	ctx.stopSolo();
	if (state.mode === 'continuous') await engine.startContinuousTake(phrase);
	else await engine.recordPhraseTake(phrase);
}

/** Pauses a playing video, else plays the whole result from where it is. */
export async function toggleResult(ctx: ShortcutContext): Promise<void> {
	if (ctx.state.isRecording || !ctx.video) return;
	if (!ctx.video.paused) {
		ctx.video.pause();
		return;
	}
	await ctx.prepareAudio();
	ctx.stopSolo();
	ctx.clearScheduledStop();
	ctx.video.play();
}

export async function handleShortcut(action: DubbingKey, ctx: ShortcutContext): Promise<void> {
	if (ctx.ignoreKeys) return;
	const { engine, state } = ctx;
	switch (action) {
		case 'prev':
			if (!state.isRecording && state.cursorIndex > 0) engine.goToPhrase(state.cursorIndex - 1);
			return;
		case 'next':
			if (!state.isRecording && state.cursorIndex < ctx.queue.length - 1) engine.goToPhrase(state.cursorIndex + 1);
			return;
		case 'record':
			return toggleRecording(ctx);
		case 'replay':
			return toggleResult(ctx);
		case 'cancel':
			if (state.isRecording) await engine.cancelTake();
			return;
	}
}
