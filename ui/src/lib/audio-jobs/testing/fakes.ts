// Stand-ins the separation tests share: a WebSocket driven by hand, a job service answering GETs
// from a script, and an event bus behind a mocked `listen`.
import type { SocketLike } from '../cloudJobPorts';

export class FakeSocket implements SocketLike {
	static all: FakeSocket[] = [];
	readyState = 0;
	onopen: SocketLike['onopen'] = null;
	onmessage: SocketLike['onmessage'] = null;
	onerror: SocketLike['onerror'] = null;
	onclose: SocketLike['onclose'] = null;
	closed = false;

	constructor(
		readonly url: string,
		readonly protocols: string[]
	) {
		FakeSocket.all.push(this);
	}

	open(): void {
		this.readyState = 1;
		this.onopen?.({});
	}

	send(event: unknown): void {
		this.onmessage?.({ data: JSON.stringify(event) });
	}

	fail(): void {
		this.onerror?.({});
	}

	close(): void {
		this.closed = true;
		this.readyState = 3;
	}

	static last(): FakeSocket | undefined {
		return FakeSocket.all[FakeSocket.all.length - 1];
	}
}

export interface FakeAnswer {
	status: number;
	body?: unknown;
}

/** Answers `GET` requests from a queue (the last answer repeats); records each address and header. */
export class FakeJobService {
	requests: Array<{ url: string; authorization: string | undefined }> = [];
	private answers: Array<FakeAnswer | Error | (() => Promise<FakeAnswer>)> = [];

	answer(...next: Array<FakeAnswer | Error | (() => Promise<FakeAnswer>)>): void {
		this.answers.push(...next);
	}

	fetch = async (url: string, init: { headers?: Record<string, string> }) => {
		this.requests.push({ url, authorization: init.headers?.Authorization });
		const next = this.answers.length > 1 ? this.answers.shift()! : this.answers[0];
		if (!next) throw new Error('offline');
		if (next instanceof Error) throw next;
		const a = typeof next === 'function' ? await next() : next;
		return { ok: a.status >= 200 && a.status < 300, status: a.status, json: async () => a.body };
	};
}

type Handler = (e: { payload: unknown }) => void;

/** The events a mocked `listen` registers, so a test can emit them. */
export class FakeEvents {
	handlers = new Map<string, Set<Handler>>();

	listen = async (event: string, handler: Handler) => {
		if (!this.handlers.has(event)) this.handlers.set(event, new Set());
		this.handlers.get(event)!.add(handler);
		return () => this.handlers.get(event)?.delete(handler);
	};

	emit(event: string, payload: unknown): void {
		for (const h of [...(this.handlers.get(event) ?? [])]) h({ payload });
	}
}
