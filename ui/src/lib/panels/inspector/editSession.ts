// The phrase the inspector edits: its runs and timecodes as typed, and when they are written.
// Typing writes at once into one coalesced undo step per phrase; timecodes and corrections wait
// 400 ms. A pending write only ever goes to the project (or version) the phrase was loaded from.
import type { Phrase } from '../../document/types';
import { coalesceHistoryEntry, getProject, parseProjectTimecode, registerPendingEditFlusher } from '../../state/project';
import { updatePhrase } from '../../state/phraseTimeOps';
import type { EditingPort } from '../ports';
import { buildPhraseChange } from './writeEdit';
import { applyCorrection, applyWholeStyle, equalRuns, phraseRuns, type TextRun } from './textRuns';
import type { StyleName } from '../../document/types';
import { errorText } from '../../text';

const DEFERRED_WRITE_MS = 400;
export const EDIT_LABEL = 'Réplique modifiée';
const PORT_EDIT_LABEL = 'Modifier la réplique';
export const MISSING_IN_VERSION = 'Cette réplique n’existe plus dans la langue sélectionnée.';

export interface EditSessionOptions {
	port?: EditingPort | null;
	/** Told when a write fails (the port's refusal). */
	onError?: (message: string) => void;
}

export class PhraseEditSession {
	phraseId: string | null = null;
	runs: TextRun[] = [];
	startTC = '';
	endTC = '';
	/** Increases when the text field must reload its runs. */
	revision = 0;
	private projectId: string | null = null;
	private timer: ReturnType<typeof setTimeout> | null = null;
	private readonly unregister: () => void;

	constructor(private readonly options: EditSessionOptions = {}) {
		this.unregister = registerPendingEditFlusher(() => this.flush());
	}

	get pending(): boolean {
		return this.timer !== null;
	}

	/** Shows another phrase (or none); a pending write of the previous one goes first. */
	load(phrase: Phrase | null): void {
		if ((phrase?.id ?? null) !== this.phraseId || this.currentProjectId() !== this.projectId) this.flush();
		this.phraseId = phrase?.id ?? null;
		this.projectId = this.currentProjectId();
		this.runs = phrase ? phraseRuns(phrase) : [];
		this.startTC = phrase?.startTC ?? '';
		this.endTC = phrase?.endTC ?? '';
		this.revision++;
	}

	/**
	 * The same phrase changed elsewhere: without a pending write the timecodes follow, and the
	 * runs too when the field is not being typed in and the text differs.
	 */
	refresh(phrase: Phrase, fieldFocused: boolean): void {
		if (phrase.id !== this.phraseId || this.timer) return;
		this.startTC = phrase.startTC;
		this.endTC = phrase.endTC;
		const runs = phraseRuns(phrase);
		if (!fieldFocused && !equalRuns(runs, this.runs)) {
			this.runs = runs;
			this.revision++;
		}
	}

	/** The other project is open now: what was pending for the previous one is dropped. */
	projectChanged(): void {
		if (this.currentProjectId() === this.projectId) return;
		this.cancel();
		this.phraseId = null;
		this.projectId = this.currentProjectId();
		this.runs = [];
		this.revision++;
	}

	/** Typing, pasting or restyling in the text field. */
	typed(runs: TextRun[]): void {
		this.runs = runs;
		this.write(true);
	}

	applyWholeFormat(style: StyleName): void {
		this.runs = applyWholeStyle(this.runs, style);
		this.revision++;
		this.write(true);
	}

	setTimecodes(startTC: string, endTC: string): void {
		this.startTC = startTC;
		this.endTC = endTC;
		this.schedule();
	}

	/** Applies a proofreading correction; false when the text no longer holds the word. */
	correct(c: { start: number; end: number; word: string; replacement: string }): boolean {
		const next = applyCorrection(this.runs, c);
		if (!next) return false;
		this.runs = next;
		this.revision++;
		this.schedule();
		return true;
	}

	flush(): void {
		if (!this.timer) return;
		this.cancel();
		this.write(false);
	}

	dispose(): void {
		this.flush();
		this.unregister();
	}

	private cancel(): void {
		if (this.timer) clearTimeout(this.timer);
		this.timer = null;
	}

	private schedule(): void {
		this.cancel();
		this.timer = setTimeout(() => {
			this.timer = null;
			this.write(false);
		}, DEFERRED_WRITE_MS);
	}

	private currentProjectId(): string | null {
		return getProject()?.metadata.id ?? null;
	}

	private write(coalesce: boolean): void {
		const id = this.phraseId;
		if (!id || this.currentProjectId() !== this.projectId) return;
		const port = this.options.port;
		const source = port ? port.read().phrases.find((p) => p.id === id) : getProject()?.phrases.find((p) => p.id === id);
		try {
			if (!source) {
				if (port) throw new Error(MISSING_IN_VERSION);
				return;
			}
			const startTime = this.parse(this.startTC, source.startTime);
			const endTime = this.parse(this.endTC, source.endTime);
			const change = buildPhraseChange(source, this.runs, { startTime, endTime, startTC: this.startTC || source.startTC, endTC: this.endTC || source.endTC });
			if (port) {
				port.commit({ kind: 'replace-cues', deleteIds: [], upserts: [{ ...source, ...change }] }, PORT_EDIT_LABEL);
				return;
			}
			if (unchanged(source, change)) return;
			if (coalesce) {
				coalesceHistoryEntry(`edit-phrase-${id}`, EDIT_LABEL);
				updatePhrase(id, change, true);
			} else {
				updatePhrase(id, change);
			}
		} catch (err) {
			this.options.onError?.(errorText(err));
		}
	}

	private parse(tc: string, fallback: number): number {
		if (!/^\s*\d+:\d+:\d+:\d+\s*$/.test(tc)) return fallback;
		const t = parseProjectTimecode(tc);
		return Number.isFinite(t) ? t : fallback;
	}
}

function unchanged(p: Phrase, c: ReturnType<typeof buildPhraseChange>): boolean {
	return (
		p.text === c.text &&
		p.startTime === c.startTime &&
		p.endTime === c.endTime &&
		JSON.stringify(p.segments) === JSON.stringify(c.segments) &&
		JSON.stringify(p.formatting) === JSON.stringify(c.formatting)
	);
}
