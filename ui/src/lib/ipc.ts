/**
 * The interface's only channel to the back end.
 *
 * Transport contract with the desktop host (both sides implement exactly this):
 *
 * 1. Commands with JSON arguments
 *    - The host registers a WebKit script message handler WITH REPLY named
 *      "velmaris" in the page's default script world, so that
 *      `window.webkit.messageHandlers.velmaris.postMessage(message)` returns a
 *      Promise that settles with the host's reply.
 *    - `message` is a JS string holding the JSON text `{"cmd":<name>,"args":<object>}`
 *      (`args` is always an object, `{}` when the command takes nothing; keys
 *      whose value is `undefined` are absent, as JSON.stringify leaves them).
 *    - The host replies (webkit_script_message_reply_return_value) with a JS
 *      string holding the JSON text `{"ok":<value>}` on success or
 *      `{"error":<value>}` on failure, exactly one of the two keys. A command
 *      without a result answers `{"ok":null}`. The error value is passed to the
 *      caller as it is: usually a string, sometimes a record (e.g. `{"kind":...}`).
 *    - The host may reject the reply (return_error_message) only for a message
 *      it could not read at all; `invoke` then rejects with that text.
 *    - Replies may arrive in any order; each postMessage settles its own Promise.
 *
 * 2. Commands with a raw byte body
 *    - `fetch("velmaris-ipc://localhost/" + encodeURIComponent(name), { method: "POST",
 *      body: <bytes>, headers: { "Content-Type": "application/octet-stream" } })`.
 *      The host percent-decodes the path after the leading "/" to get the
 *      command name; the body is the command's input, byte for byte.
 *    - The answer's body is the JSON text `{"ok":<value>}` or `{"error":<value>}`
 *      (Content-Type "application/json"), read whatever the HTTP status is.
 *    - The page's content security policy must allow "velmaris-ipc:" in
 *      `connect-src`, and since the page is another origin and the content type is
 *      not a simple one, the scheme must be CORS-enabled: the host answers an
 *      OPTIONS preflight with 204 and, on every answer, sends
 *      "Access-Control-Allow-Origin: velmaris-app://localhost" (only the application's
 *      own pages read the answers), "Access-Control-Allow-Methods: POST, OPTIONS" and
 *      "Access-Control-Allow-Headers: Content-Type".
 *    - Only raw-body commands answer on this channel, and only JSON commands on the
 *      message handler: a name used on the other channel is answered
 *      "Command <name> not found".
 *
 * 3. Events
 *    - To deliver an event to a window, the host evaluates in that window's page
 *      world: `window.__velmaris_event(<name>, <payloadJson>)`, both arguments
 *      being JS string literals; `payloadJson` is the payload's JSON text (parsed
 *      once here with JSON.parse; "null" for an event without payload).
 *    - One call per event and window, however many handlers the page has for it;
 *      this module fans the event out to its own handlers.
 *    - `plugin:event|listen` {event} → ok: a number, the host's registration id for
 *      this window; `plugin:event|unlisten` {event, eventId} with that id → ok: null
 *      (the keys are those of ipc-contract.json, which the host's tests read too). The
 *      host may use the registrations to skip windows without a listener; a failure
 *      of either call leaves the local handler in place (delivery still works where the
 *      host broadcasts) and is logged, never hidden.
 *
 * 4. Files read whole (`readFile`)
 *    - `plugin:fs|read_file` is a raw-channel command: the POST body is the JSON
 *      text of its arguments {path, options?}; on success the answer's body is the
 *      file's bytes (Content-Type "application/octet-stream", status 200), streamed
 *      by the host, and the page gets them as an ArrayBuffer; on failure the body is
 *      the usual `{"error":<value>}` envelope.
 *    - `plugin:event|emit` {event, payload} → ok: null. The host delivers it like an
 *      event of its own to every window that listens, the emitting window included,
 *      so this module does not dispatch page-emitted events locally.
 */

import contract from './ipc-contract.json';
import { errorText } from './text';

export type IpcArgs = Record<string, unknown>;

export interface IpcEvent<T> {
	event: string;
	payload: T;
}

export type EventHandler<T> = (event: IpcEvent<T>) => void;
export type UnlistenFn = () => void;

/** Base of the raw-body command URLs served by the desktop host. */
export const RAW_IPC_BASE = 'velmaris-ipc://localhost/';

const BRIDGE_MISSING = 'Pont IPC indisponible : cette page ne tourne pas dans Velmaris.';

function bridge() {
	if (typeof window === 'undefined') return undefined;
	return window.webkit?.messageHandlers?.velmaris;
}

/** Turns a `{"ok"}` / `{"error"}` envelope into the value or the thrown error. */
function unwrap<T>(cmd: string, reply: unknown, status?: number): T {
	let envelope: unknown = reply;
	if (typeof reply === 'string') {
		try {
			envelope = JSON.parse(reply);
		} catch {
			throw invalidReply(cmd, status);
		}
	}
	if (envelope === null || typeof envelope !== 'object' || Array.isArray(envelope)) {
		throw invalidReply(cmd, status);
	}
	if (Object.prototype.hasOwnProperty.call(envelope, 'error')) {
		throw (envelope as { error: unknown }).error;
	}
	if (Object.prototype.hasOwnProperty.call(envelope, 'ok')) {
		return (envelope as { ok: T }).ok;
	}
	throw invalidReply(cmd, status);
}

function invalidReply(cmd: string, status?: number): string {
	const suffix = status === undefined ? '' : ` (HTTP ${status})`;
	return `Réponse IPC invalide pour « ${cmd} »${suffix}`;
}

/**
 * Calls a back-end command with JSON arguments. Resolves with the command's
 * value; rejects with its error value as it is (a string or a record).
 */
export async function invoke<T>(cmd: string, args: IpcArgs = {}): Promise<T> {
	const handler = bridge();
	if (!handler) throw BRIDGE_MISSING;
	let message: string;
	try {
		message = JSON.stringify({ cmd, args });
	} catch (err) {
		throw `Arguments non sérialisables pour « ${cmd} » : ${errorText(err)}`;
	}
	let reply: unknown;
	try {
		reply = await handler.postMessage(message);
	} catch (err) {
		throw errorText(err);
	}
	return unwrap<T>(cmd, reply);
}

/**
 * Calls a back-end command whose input is a raw byte body. A Blob is read into one buffer before
 * it is sent: WebKitGTK brings the host down when a request of its own scheme carries a Blob body.
 */
export async function invokeRaw<T>(cmd: string, body: Uint8Array | ArrayBuffer | Blob): Promise<T> {
	let response: Response;
	try {
		if (typeof Blob !== 'undefined' && body instanceof Blob) body = new Uint8Array(await body.arrayBuffer());
		response = await fetch(RAW_IPC_BASE + encodeURIComponent(cmd), {
			method: 'POST',
			body: body as BodyInit,
			headers: { 'Content-Type': 'application/octet-stream' }
		});
	} catch (err) {
		throw `Commande « ${cmd} » injoignable : ${errorText(err)}`;
	}
	let text: string;
	try {
		text = await response.text();
	} catch (err) {
		throw `Commande « ${cmd} » : réponse illisible (${errorText(err)})`;
	}
	return unwrap<T>(cmd, text, response.status);
}

/** Options of `readFile`, as the host's file plug-in reads them. */
export interface ReadFileOptions {
	/** A base folder of the host (numbered as its path plug-in numbers them). */
	baseDir?: number;
}

/**
 * Reads a whole file through the host's file plug-in. The bytes come as the raw
 * channel's answer body, never as JSON numbers.
 */
export async function readFile(path: string, options?: ReadFileOptions): Promise<Uint8Array> {
	const { cmd } = contract.readFile;
	const args: IpcArgs = { [contract.readFile.path]: path };
	if (options) args[contract.readFile.options] = options;
	let response: Response;
	try {
		response = await fetch(RAW_IPC_BASE + encodeURIComponent(cmd), {
			method: 'POST',
			body: JSON.stringify(args),
			headers: { 'Content-Type': 'application/octet-stream' }
		});
	} catch (err) {
		throw `Commande « ${cmd} » injoignable : ${errorText(err)}`;
	}
	const type = response.headers.get('Content-Type') ?? '';
	if (response.ok && type.startsWith('application/octet-stream')) {
		try {
			return new Uint8Array(await response.arrayBuffer());
		} catch (err) {
			throw `Commande « ${cmd} » : réponse illisible (${errorText(err)})`;
		}
	}
	let text: string;
	try {
		text = await response.text();
	} catch (err) {
		throw `Commande « ${cmd} » : réponse illisible (${errorText(err)})`;
	}
	unwrap<unknown>(cmd, text, response.status);
	throw invalidReply(cmd, response.status);
}

// --- events -----------------------------------------------------------------

const handlers = new Map<string, Map<number, EventHandler<unknown>>>();
let nextHandlerId = 1;

function dispatch(name: string, payloadJson?: string): void {
	let payload: unknown = null;
	if (typeof payloadJson === 'string') {
		try {
			payload = JSON.parse(payloadJson);
		} catch (err) {
			console.error(`[ipc] charge utile illisible pour l'événement ${name} :`, err);
			return;
		}
	} else if (payloadJson !== undefined) {
		payload = payloadJson;
	}
	const forEvent = handlers.get(name);
	if (!forEvent) return;
	// A handler may remove itself or add others while the event is handed out.
	for (const handler of [...forEvent.values()]) {
		try {
			handler({ event: name, payload });
		} catch (err) {
			console.error(`[ipc] le gestionnaire de l'événement ${name} a échoué :`, err);
		}
	}
}

function installEventSink(): void {
	if (typeof window !== 'undefined' && window.__velmaris_event !== dispatch) {
		window.__velmaris_event = dispatch;
	}
}

installEventSink();

/**
 * Subscribes to an event delivered to this window. Resolves once the host has
 * been told (or failed to be told) about the subscription, with the function
 * that ends it.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
	installEventSink();
	const localId = nextHandlerId++;
	let forEvent = handlers.get(event);
	if (!forEvent) {
		forEvent = new Map();
		handlers.set(event, forEvent);
	}
	forEvent.set(localId, handler as EventHandler<unknown>);

	let hostId: number | null = null;
	try {
		const answer = await invoke<unknown>(contract.listen.cmd, { [contract.listen.event]: event });
		if (typeof answer === 'number') hostId = answer;
	} catch (err) {
		// The local handler still receives what the host broadcasts.
		console.error(`[ipc] inscription à l'événement ${event} refusée :`, err);
	}

	let active = true;
	return () => {
		if (!active) return;
		active = false;
		const current = handlers.get(event);
		if (current) {
			current.delete(localId);
			if (current.size === 0) handlers.delete(event);
		}
		if (hostId !== null) {
			invoke(contract.unlisten.cmd, {
				[contract.unlisten.event]: event,
				[contract.unlisten.id]: hostId
			}).catch((err) => {
				console.error(`[ipc] désinscription de l'événement ${event} refusée :`, err);
			});
		}
	};
}

/** Like `listen`, for the first delivery only. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
	let fired = false;
	let unlisten: UnlistenFn | null = null;
	unlisten = await listen<T>(event, (e) => {
		if (fired) return;
		fired = true;
		unlisten?.();
		handler(e);
	});
	// The event may have come while the subscription was still being registered.
	if (fired) unlisten();
	return unlisten;
}

/** Sends an event to the back end, which hands it to every listening window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
	await invoke<unknown>(contract.emit.cmd, {
		[contract.emit.event]: event,
		[contract.emit.payload]: payload ?? null
	});
}
