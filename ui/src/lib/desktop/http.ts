/**
 * HTTP requests through the host (outside the page's own network stack): the address and
 * every redirect must pass the host's URL scope. The answer is a standard Response whose body
 * streams in chunks; an AbortSignal cancels the request or the body.
 */
import { invoke } from '../ipc';

export interface HttpInit {
	method?: string;
	headers?: HeadersInit;
	body?: string | Uint8Array | ArrayBuffer | null;
	signal?: AbortSignal;
	/** Milliseconds to wait for the connection. */
	connectTimeout?: number;
	/** Redirects followed (10 unless given; 0 answers the redirect itself). */
	maxRedirections?: number;
}

interface Head {
	status: number;
	statusText: string;
	url: string;
	headers: [string, string][];
	rid: number;
}

interface Chunk {
	data: number[];
	done: boolean;
}

function bodyBytes(body: HttpInit['body']): number[] | null {
	if (body === undefined || body === null) return null;
	if (typeof body === 'string') return Array.from(new TextEncoder().encode(body));
	return Array.from(body instanceof ArrayBuffer ? new Uint8Array(body) : body);
}

function abortError(): DOMException {
	return new DOMException('Requête annulée', 'AbortError');
}

export async function httpFetch(url: string, init: HttpInit = {}): Promise<Response> {
	const { signal } = init;
	if (signal?.aborted) throw abortError();
	const headers = Array.from(new Headers(init.headers ?? {}).entries());
	const rid = await invoke<number>('plugin:http|fetch', {
		clientConfig: {
			method: init.method ?? 'GET',
			url,
			headers,
			data: bodyBytes(init.body),
			connectTimeout: init.connectTimeout,
			maxRedirections: init.maxRedirections
		}
	});
	const cancel = () => {
		invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
	};
	signal?.addEventListener('abort', cancel, { once: true });
	let head: Head;
	try {
		head = await invoke<Head>('plugin:http|fetch_send', { rid });
	} catch (err) {
		if (signal?.aborted) throw abortError();
		throw err;
	} finally {
		signal?.removeEventListener('abort', cancel);
	}

	const cancelBody = () => invoke('plugin:http|fetch_cancel_body', { rid: head.rid }).catch(() => {});
	const stream = new ReadableStream<Uint8Array>({
		async pull(controller) {
			if (signal?.aborted) {
				await cancelBody();
				controller.error(abortError());
				return;
			}
			// The host answers an empty chunk when nothing came for a while: ask again.
			for (;;) {
				const chunk = await invoke<Chunk>('plugin:http|fetch_read_body', { rid: head.rid });
				if (chunk.done) {
					controller.close();
					return;
				}
				if (chunk.data.length > 0) {
					controller.enqueue(new Uint8Array(chunk.data));
					return;
				}
				if (signal?.aborted) {
					await cancelBody();
					controller.error(abortError());
					return;
				}
			}
		},
		async cancel() {
			await cancelBody();
		}
	});
	const nullBody = [101, 204, 205, 304].includes(head.status);
	if (nullBody) void cancelBody();
	const response = new Response(nullBody ? null : stream, {
		status: head.status,
		statusText: head.statusText,
		headers: head.headers
	});
	Object.defineProperty(response, 'url', { value: head.url });
	return response;
}
