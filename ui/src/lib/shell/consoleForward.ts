// Every console line of the interface also goes to the application log, redacted, through the
// log plug-in. Installed once per window by the root layout.
import { invoke } from '../ipc';
import { formatConsoleArgs, redactLogLine } from './redact';

const LOG_LEVELS = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;

type Method = 'log' | 'info' | 'warn' | 'error' | 'debug';
const METHOD_LEVEL: Record<Method, number> = {
	log: LOG_LEVELS.info,
	info: LOG_LEVELS.info,
	warn: LOG_LEVELS.warn,
	error: LOG_LEVELS.error,
	debug: LOG_LEVELS.debug
};

let installed = false;
// A failing log call may itself print to the console: that line is not forwarded again.
let sending = false;

function callerLocation(): string {
	const stack = new Error().stack?.split('\n') ?? [];
	// [0] "Error", [1] this function, [2] send, [3] the console wrapper, [4] the caller.
	const frame = stack.find((line, i) => i >= 4 && !line.includes('consoleForward')) ?? '';
	const match = frame.match(/\(?((?:[a-z-]+:\/\/)?[^\s()]+:\d+:\d+)\)?\s*$/);
	return match ? match[1] : typeof location !== 'undefined' ? location.pathname : '';
}

/** Sends one line to the log; never throws. */
function sendToLog(level: number, text: string, where?: string): void {
	if (sending) return;
	sending = true;
	try {
		const message = redactLogLine(text);
		invoke('plugin:log|log', { level, message, location: where ?? callerLocation() }).catch(() => {});
	} catch {
		// the forwarding never disturbs the page
	} finally {
		sending = false;
	}
}

export function installConsoleForwarding(target: Console = console, win: Window | undefined = globalThis.window): void {
	if (installed) return;
	installed = true;
	for (const method of Object.keys(METHOD_LEVEL) as Method[]) {
		const original = target[method].bind(target);
		target[method] = (...args: unknown[]) => {
			original(...args);
			try {
				sendToLog(METHOD_LEVEL[method], formatConsoleArgs(args));
			} catch {
				// swallowed
			}
		};
	}
	win?.addEventListener('error', (ev: ErrorEvent) => {
		sendToLog(LOG_LEVELS.error, formatConsoleArgs(['window.onerror: ' + ev.message, ev.error ?? '']));
	});
	win?.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
		sendToLog(LOG_LEVELS.error, formatConsoleArgs(['unhandledrejection:', ev.reason]));
	});
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		installed = false;
		sending = false;
	}
};
