// The transcription's dialogs on the editor page: a finished job opens its review unless it was
// dismissed, the panel offers no cancel while launching, and "Boucle active" needs a loop.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc } from '../../document/fixtures/builders';
import { jobTrayState } from '../../shell/jobSources';
import { open } from '../../state/testing';
import { clearMocks, mockIPC } from '../../testing/ipc-mock';
import { setTranscriptionJob, setTranscriptionProject, transcription, type TranscriptionJob } from '../transcriptionStore';
import { openTranscriptionDialog, transcriptionUi } from '../transcriptionUi';
import TranscriptionDialogs from './TranscriptionDialogs.svelte';
import { separationDialogOpen, testing as launchTesting } from '../separationLaunch';
import { separationProgress } from '../separationProgress';
import { makeTransitionsInstant } from '../../testing/instantTransitions';

// Transitions end at once: a panel leaves the page as soon as it is hidden.
makeTransitionsInstant();

let app: ReturnType<typeof mount> | null = null;
const settled = async () => {
	flushSync();
	await new Promise((r) => setTimeout(r, 0));
	flushSync();
};
const RESULT = { version: 3, language: 'fr', speakers: [{ id: '1' }], words: [{ text: 'Bonjour.', startMs: 0, endMs: 600, speakerId: '1' }] };
const TWO_VOICES = {
	version: 3,
	language: 'fr',
	speakers: [{ id: '1' }, { id: '2' }],
	words: [
		{ text: 'Bonjour.', startMs: 0, endMs: 600, speakerId: '1' },
		{ text: 'Salut.', startMs: 1000, endMs: 1600, speakerId: '2' },
		{ text: 'Ça va ?', startMs: 2000, endMs: 2600, speakerId: '1' }
	]
};
const job = (patch: Partial<TranscriptionJob>): TranscriptionJob => ({ id: 'j', status: 'pending', progress: 0, startedAt: Date.now(), offsetSeconds: 0, projectId: 'p', dismissed: false, ...patch });

beforeEach(() => {
	mockIPC(() => null);
	const d = makeDoc({ id: 'p', totalDuration: 60 });
	d.video = { ...d.video, source: { path: '/v.mkv', filename: 'v.mkv', duration: 60, fps: 25, dimensions: { width: 1, height: 1 } } };
	open(d);
	setTranscriptionProject('p');
	jobTrayState.set({ expanded: true });
	transcriptionUi.set({ dialogOpen: false, presetAudioIndex: null, reviewOpen: false });
	app = mount(TranscriptionDialogs, { target: document.body });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	clearMocks();
});

const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);

describe('the transcription on the editor page', () => {
	it('opens the review of a job that ends done, and not once it is dismissed', async () => {
		setTranscriptionJob(job({ status: 'transcribing' }));
		await settled();
		expect(q('transcript-review')).toBeNull();
		setTranscriptionJob(job({ status: 'done', progress: 100, result: RESULT }));
		await settled();
		expect(q('transcript-review')?.textContent).toContain('1 répliques');

		transcriptionUi.update((s) => ({ ...s, reviewOpen: false }));
		setTranscriptionJob(job({ status: 'done', progress: 100, result: RESULT, dismissed: true }));
		await settled();
		expect(get(transcriptionUi).reviewOpen).toBe(false);
		// The dialog leaves the page once its closing has run.
		await vi.waitFor(() => expect(q('transcript-review')).toBeNull());
		expect(q('transcription-panel')).toBeNull();
	});

	it('suggests isolating the voice first: "Isoler la voix" opens the separation dialog, a running separation is said', async () => {
		launchTesting.reset();
		openTranscriptionDialog();
		await settled();
		const isolate = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Isoler la voix');
		expect(isolate()).toBeDefined();
		isolate()!.click();
		await settled();
		expect([get(transcriptionUi).dialogOpen, get(separationDialogOpen)]).toEqual([false, true]);

		separationDialogOpen.set(false);
		separationProgress.setJob({ id: 's', mode: 'cloud', projectId: 'p', sourceId: 'src', status: 'separating', progress: 50 });
		openTranscriptionDialog();
		await settled();
		expect(document.body.textContent).toContain('Séparation en cours… La voix isolée sera disponible à la fin.');
		expect(isolate()).toBeUndefined();
		separationProgress.clear();
	});

	it('shows the launch in the panel without a way to cancel it', async () => {
		transcription.update((s) => ({ ...s, isLaunching: true, uploadProgress: { bytesSent: 1, totalBytes: 4, percent: 25 } }));
		await settled();
		const panel = q('transcription-panel')!;
		expect(panel.textContent).toContain('Envoi de l’audio');
		expect(panel.textContent).toContain('25 %');
		expect(panel.querySelector('[aria-label="Annuler"]')).toBeNull();
	});

	it('disables "Boucle active" without an active loop and shows the portion as "-"', async () => {
		openTranscriptionDialog();
		await settled();
		const radio = [...document.querySelectorAll<HTMLInputElement>('input[name="tr-portion"]')].find((r) => r.value === 'loop')!;
		expect(radio.disabled).toBe(true);
		expect(q('transcription-portion')?.textContent).toBe('1 m 00 s');
		radio.disabled = false;
		radio.click();
		await settled();
		expect(q('transcription-portion')?.textContent).toBe('-');
	});

	it('counts what the switches leave to import and marks the job dismissed when closed without import', async () => {
		setTranscriptionJob(job({ status: 'done', progress: 100, result: TWO_VOICES }));
		await settled();
		const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text))!;
		expect(button('Importer').textContent).toContain('Importer 3 phrases');
		const toggles = document.querySelectorAll<HTMLInputElement>('[aria-label="Activer la voix"]');
		toggles[0].click();
		await settled();
		expect(button('Importer').textContent).toContain('Importer 1 phrases');
		button('Annuler').click();
		await settled();
		expect(document.body.textContent).toContain("La transcription reste accessible depuis l'onglet Audio.");
		button('Fermer').click();
		await settled();
		expect(get(transcription).currentJob?.dismissed).toBe(true);
		expect(get(transcriptionUi).reviewOpen).toBe(false);
	});
});
