// Previews that play through the native engine own its output one at a time: the editor's player
// pauses and is suspended while a preview holds it, and ALSA outputs are pinned to a device.
import { writable, get, type Readable } from 'svelte/store';
import type { OutputSelection } from './nativeTypes';

export const PREVIEW_MESSAGES = {
	capturing: 'Terminez la prise avant d’écouter le fichier exporté.',
	busy: 'Fermez l’autre aperçu avant de lire ce fichier.',
	alsa: 'Choisissez votre sortie ALSA dans les réglages audio avant cette préécoute.',
	recording: 'Terminez la prise avant d’écouter cet aperçu.',
	settings: 'Fermez les réglages audio avant d’écouter cet aperçu.',
	missing: 'Le fichier de l’aperçu est indisponible. Rouvrez-le depuis le projet ou l’historique.'
} as const;

interface EditorPlayer {
	captureActive: boolean;
	pause(): void;
}

interface Reservation {
	closing: boolean;
	released: boolean;
}

const holds = writable(0);
/** Number of previews that currently own the native output. */
export const previewHolds: Readable<number> = { subscribe: holds.subscribe };

let current: Reservation | null = null;
let previousRelease: Promise<void> = Promise.resolve();
let pin: { identity: string; selection: OutputSelection } | null = null;

export interface PreviewReservation {
	ready: Promise<void>;
	release(closing: Promise<unknown>): void;
}

/**
 * Claims the output for one preview. `editorDisposed` resolves once the editor's player has gone
 * (it is suspended while a hold exists).
 */
export function reserve(
	editorPlayer: EditorPlayer | null,
	reason: string | null,
	editorDisposed: () => Promise<void> = () => Promise.resolve()
): PreviewReservation {
	if (editorPlayer?.captureActive) throw new Error(PREVIEW_MESSAGES.capturing);
	if (reason) throw new Error(reason);
	if (current && !current.closing && !current.released) throw new Error(PREVIEW_MESSAGES.busy);
	const mine: Reservation = { closing: false, released: false };
	current = mine;
	editorPlayer?.pause();
	holds.update((n) => n + 1);
	const waitPrevious = previousRelease;
	let resolveRelease!: () => void;
	previousRelease = new Promise((r) => (resolveRelease = r));
	const ready = (async () => {
		await waitPrevious;
		await editorDisposed();
	})();
	return {
		ready,
		release(closing) {
			if (mine.released || mine.closing) return;
			mine.closing = true;
			void Promise.resolve(closing)
				.catch(() => {})
				.then(() => {
					mine.released = true;
					if (current === mine) current = null;
					holds.update((n) => {
						const next = Math.max(0, n - 1);
						if (next === 0) pin = null;
						return next;
					});
					resolveRelease();
				});
		}
	};
}

const identityOf = (s: OutputSelection) => JSON.stringify([s.host, s.deviceKey, s.channels, s.sampleRate, s.buffer]);

/** The output a preview opens: ALSA selections are pinned to a device actually opened. */
export function resolvePin(preferred: OutputSelection, candidates: Array<OutputSelection | null | undefined>): OutputSelection {
	if (preferred.host !== 'alsa') return preferred;
	const identity = identityOf(preferred);
	if (pin && pin.identity === identity) return pin.selection;
	const same = (c: OutputSelection) =>
		c.host === preferred.host &&
		JSON.stringify([c.channels, c.sampleRate, c.buffer]) === JSON.stringify([preferred.channels, preferred.sampleRate, preferred.buffer]) &&
		(preferred.deviceKey === null || c.deviceKey === preferred.deviceKey);
	const found = candidates.find((c): c is OutputSelection => !!c && !!c.deviceKey && same(c));
	if (!found) throw new Error(PREVIEW_MESSAGES.alsa);
	pin = { identity, selection: found };
	return found;
}

/** Records the output a preview actually opened for its preferred selection. */
export function pinOpened(preferred: OutputSelection, opened: OutputSelection | null): void {
	if (preferred.host === 'alsa' && opened?.deviceKey) pin = { identity: identityOf(preferred), selection: opened };
}

export function clearPin(): void {
	pin = null;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to no hold. */
	reset(): void {
		current = null;
		previousRelease = Promise.resolve();
		pin = null;
		holds.set(0);
	},
	/** How many previews hold the output now. */
	holdCount: (): number => get(holds)
};
