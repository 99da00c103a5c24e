/**
 * A stand-in for the desktop host in tests: it speaks the same transport as the
 * real one (see ../ipc.ts), so code that uses `invoke`, `invokeRaw` and the
 * event functions runs unchanged. Arguments and answers go through JSON text
 * both ways, as they would in the application.
 */
import { RAW_IPC_BASE } from '../ipc';
import contract from '../ipc-contract.json';

export type MockArgs = Record<string, any>;

/**
 * Answers one command. Returning (or resolving) gives the command's value;
 * throwing (or rejecting) gives its error: a thrown Error becomes its message,
 * any other value is passed as it is. For a raw-body command `args` is `{}`
 * and `body` holds the bytes.
 */
export type MockHandler = (cmd: string, args: MockArgs, body?: Uint8Array) => unknown;

export interface MockOptions {
	/**
	 * When true (the default) the mock answers `plugin:event|listen`, `unlisten`
	 * and `emit` itself like the host does (an `emit` is delivered back to the
	 * page); when false those calls reach the handler too.
	 */
	mockEvents?: boolean;
}

export interface MockCall {
	cmd: string;
	args: MockArgs;
	body?: Uint8Array;
}

interface Installed {
	previousWebkit: Window['webkit'];
	hadWebkit: boolean;
	previousFetch: typeof fetch;
}

let installed: Installed | null = null;
let calls: MockCall[] = [];
let registrations = new Map<number, string>();
let nextRegistration = 1;

function envelopeOf(run: () => unknown): Promise<string> {
	return Promise.resolve()
		.then(run)
		.then(
			(value) => JSON.stringify({ ok: value === undefined ? null : value }),
			(err) => JSON.stringify({ error: err instanceof Error ? err.message : err })
		);
}

// Reads the keys the host reads (ipc-contract.json), and refuses a missing one as it does.
function required(cmd: string, args: MockArgs, key: string): unknown {
	if (!(key in args)) throw `command ${cmd} missing required key ${key}`;
	return args[key];
}

function eventCommand(cmd: string, args: MockArgs): unknown {
	switch (cmd) {
		case contract.listen.cmd: {
			const id = nextRegistration++;
			registrations.set(id, String(required(cmd, args, contract.listen.event)));
			return id;
		}
		case contract.unlisten.cmd: {
			const event = String(required(cmd, args, contract.unlisten.event));
			const id = required(cmd, args, contract.unlisten.id);
			if (typeof id !== 'number' || !Number.isInteger(id) || id < 0) {
				throw `invalid args \`${contract.unlisten.id}\` for command \`${cmd}\`: expected u64`;
			}
			if (registrations.get(id) === event) registrations.delete(id);
			return null;
		}
		case contract.emit.cmd:
			// The host answers first and delivers afterwards.
			setTimeout(
				() =>
					emitMockEvent(
						String(required(cmd, args, contract.emit.event)),
						args[contract.emit.payload] ?? null
					),
				0
			);
			return null;
	}
	return undefined;
}

async function bytesOf(body: unknown): Promise<Uint8Array> {
	if (typeof Blob !== 'undefined' && body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
	if (body instanceof Uint8Array) return new Uint8Array(body);
	if (body instanceof ArrayBuffer) return new Uint8Array(body.slice(0));
	if (ArrayBuffer.isView(body)) {
		return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
	}
	if (typeof body === 'string') return new TextEncoder().encode(body);
	if (body == null) return new Uint8Array(0);
	throw new Error(`ipc-mock: unsupported raw body type ${Object.prototype.toString.call(body)}`);
}

function urlOf(input: RequestInfo | URL): string {
	if (typeof input === 'string') return input;
	if (input instanceof URL) return input.href;
	return input.url;
}

/** Installs the fake host. A second call replaces the handler. */
export function mockIPC(handler: MockHandler, options: MockOptions = {}): void {
	const mockEvents = options.mockEvents ?? true;
	if (!installed) {
		installed = {
			hadWebkit: Object.prototype.hasOwnProperty.call(window, 'webkit'),
			previousWebkit: window.webkit,
			previousFetch: globalThis.fetch
		};
	}
	const previousFetch = installed.previousFetch;

	window.webkit = {
		messageHandlers: {
			velmaris: {
				postMessage(message: string): Promise<unknown> {
					if (typeof message !== 'string') {
						return Promise.reject(new Error('message must be a JSON string'));
					}
					let parsed: { cmd: string; args: MockArgs };
					try {
						parsed = JSON.parse(message);
					} catch {
						return Promise.reject(new Error('message is not JSON'));
					}
					const { cmd, args } = parsed;
					calls.push({ cmd, args });
					if (mockEvents && cmd.startsWith('plugin:event|')) {
						return envelopeOf(() => eventCommand(cmd, args));
					}
					return envelopeOf(() => handler(cmd, args));
				}
			}
		}
	};

	globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
		const url = urlOf(input);
		if (!url.startsWith(RAW_IPC_BASE)) return previousFetch(input, init);
		const cmd = decodeURIComponent(url.slice(RAW_IPC_BASE.length));
		let body: Uint8Array;
		if (init?.body !== undefined) body = await bytesOf(init.body);
		else if (typeof input === 'object' && 'arrayBuffer' in input) {
			body = new Uint8Array(await input.arrayBuffer());
		} else body = new Uint8Array(0);
		calls.push({ cmd, args: {}, body });
		// A handler answering bytes (read_file) gets them sent as the body, as the host does.
		let bytes: Uint8Array | null = null;
		const text = await envelopeOf(async () => {
			const value = await handler(cmd, {}, body);
			if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
				bytes = value instanceof Uint8Array ? value : new Uint8Array(value);
				return null;
			}
			return value;
		});
		if (bytes !== null) {
			return new Response(bytes, {
				status: 200,
				headers: { 'Content-Type': 'application/octet-stream' }
			});
		}
		const failed = text.startsWith('{"error"');
		return new Response(text, {
			status: failed ? 500 : 200,
			headers: { 'Content-Type': 'application/json' }
		});
	};
}

/** Delivers an event to the page the way the host does. */
export function emitMockEvent(name: string, payload?: unknown): void {
	const sink = window.__velmaris_event;
	if (typeof sink !== 'function') return;
	sink(name, JSON.stringify(payload === undefined ? null : payload));
}

/** Every command the fake host received since it was installed, in order. */
export function mockCalls(): MockCall[] {
	return calls.slice();
}

/** Event names with a live host registration (listen not yet undone). */
export function mockRegistrations(): string[] {
	return [...registrations.values()];
}

/** Removes the fake host and forgets its calls and registrations. */
export function clearMocks(): void {
	if (installed) {
		if (installed.hadWebkit) window.webkit = installed.previousWebkit;
		else delete window.webkit;
		globalThis.fetch = installed.previousFetch;
		installed = null;
	}
	calls = [];
	registrations = new Map();
	nextRegistration = 1;
}
