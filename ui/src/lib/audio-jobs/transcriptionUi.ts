// Which transcription dialogs are open: the launch dialog (with the track a caller asked for) and
// the review of a finished job.
import { writable } from 'svelte/store';

export interface TranscriptionUi {
	dialogOpen: boolean;
	presetAudioIndex: number | null;
	reviewOpen: boolean;
}

export const transcriptionUi = writable<TranscriptionUi>({ dialogOpen: false, presetAudioIndex: null, reviewOpen: false });

export function openTranscriptionDialog(presetAudioIndex: number | null = null): void {
	transcriptionUi.update((s) => ({ ...s, dialogOpen: true, presetAudioIndex }));
}

export function closeTranscriptionDialog(): void {
	transcriptionUi.update((s) => ({ ...s, dialogOpen: false }));
}

export function setTranscriptReviewOpen(reviewOpen: boolean): void {
	transcriptionUi.update((s) => ({ ...s, reviewOpen }));
}
