/**
 * The interface's hooks for the end-to-end tests and benchmarks, in one place.
 *
 * They answer only when WebDriver controls the page and the desktop host says it was built with
 * its test hooks (it then defines `window.__velmarisTestHooks` before any page script runs). A
 * shipped host never says so: every function here then does what a user's session does (starts
 * at once, waits for nothing, exposes nothing).
 */

/** The words the tests give by dispatching these events on `window`. */
export type AutomationWord =
	/** Start the launch-file handling and the close-request handling of the main window. */
	| 'velmaris-e2e-shell'
	/** Let the splash screen hand off to the main window. */
	| 'velmaris-e2e-hand-off'
	/** Start and end a session as the account menu would. */
	| 'velmaris-e2e-sign-in'
	| 'velmaris-e2e-sign-out';

/** The objects the benchmarks and the tests call from the web view. */
export type AutomationFace = '__velmarisEditorBench' | '__velmarisHomeBench' | '__velmarisNativePlayer' | '__velmarisExport';

function reportedByHost(): boolean {
	if (typeof window === 'undefined' || typeof navigator === 'undefined') return false;
	return navigator.webdriver === true && (window as unknown as Record<string, unknown>).__velmarisTestHooks === true;
}

/** Whether the hooks answer in this page; read once, when the page starts. */
export const automation: boolean = reportedByHost();

/** Under automation, the tests' `word` (kept from this call on, so an early word is not lost); otherwise null. */
export function automationWord(word: AutomationWord): Promise<void> | null {
	if (!automation) return null;
	return new Promise((resolve) => window.addEventListener(word, () => resolve(), { once: true }));
}

/** Runs `start` at once (and answers what it answers), or under automation once the tests give `word`. */
export function startOnAutomationWord<T>(word: AutomationWord, start: () => T): T | Promise<Awaited<T>> {
	const given = automationWord(word);
	return given ? (given.then(start) as Promise<Awaited<T>>) : start();
}

/** Under automation, calls `handler` each time the tests give `word`; returns the unsubscribe. */
export function onAutomationWord(word: AutomationWord, handler: () => void): () => void {
	if (!automation) return () => {};
	window.addEventListener(word, handler);
	return () => window.removeEventListener(word, handler);
}

/** Under automation, puts `face` on `window` for the benchmarks (a face already there is kept). */
export function exposeToAutomation(name: AutomationFace, face: object): void {
	if (!automation) return;
	(window as unknown as Record<string, unknown>)[name] ??= face;
}

/** Under automation, a performance mark the benchmarks time from. */
export function markForAutomation(name: string): void {
	if (automation) performance.mark(name);
}
