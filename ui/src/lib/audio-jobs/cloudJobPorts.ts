// What the cloud job clients need of the outside world, each replaceable for tests: the service's
// base address, the bearer token, the HTTP client, the WebSocket constructor.
import { httpFetch } from '../desktop/http';
import { cloudServiceBaseUrl } from '../state/accountService';
import { getBearerToken } from '../state/tokenVault';

export interface SocketLike {
	readyState: number;
	onopen: ((ev: unknown) => void) | null;
	onmessage: ((ev: { data: unknown }) => void) | null;
	onerror: ((ev: unknown) => void) | null;
	onclose: ((ev: { code?: number; reason?: string }) => void) | null;
	close(code?: number, reason?: string): void;
}

export interface CloudJobPorts {
	baseUrl(): string;
	bearerToken(): Promise<string | null>;
	fetch(url: string, init: { method?: string; headers?: Record<string, string>; maxRedirections?: number }): Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;
	openSocket(url: string, protocols: string[]): SocketLike;
}

function defaults(): CloudJobPorts {
	return {
		baseUrl: () => cloudServiceBaseUrl(),
		bearerToken: () => getBearerToken(),
		fetch: (url, init) => httpFetch(url, init),
		openSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as SocketLike
	};
}

export const cloudJobPorts: CloudJobPorts = defaults();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of some of the outside world, until `reset`. */
	use(next: Partial<CloudJobPorts>): void {
		Object.assign(cloudJobPorts, next);
	},
	reset(): void {
		Object.assign(cloudJobPorts, defaults());
	}
};

const MISSING_TOKEN = 'Bearer token introuvable';

export async function requireToken(): Promise<string> {
	const token = await cloudJobPorts.bearerToken();
	if (!token) throw new Error(MISSING_TOKEN);
	return token;
}

/** The service's WebSocket base: "https://" as "wss://", "http://" as "ws://". */
export function socketBase(base: string): string {
	return base.replace(/^https:\/\//i, 'wss://').replace(/^http:\/\//i, 'ws://');
}

/** An HTTP answer other than 2xx while reading a job. */
export class JobStateError extends Error {
	constructor(readonly status: number) {
		super(`job state ${status}`);
	}
}

/** `GET {base}{path}` with the bearer header; a non-2xx answer throws `JobStateError`. */
export async function getJob<T>(path: string, token: string): Promise<T> {
	const res = await cloudJobPorts.fetch(`${cloudJobPorts.baseUrl()}${path}`, {
		method: 'GET',
		headers: { Authorization: `Bearer ${token}` },
		// The token never follows a redirect to another address.
		maxRedirections: 0
	});
	if (!res.ok) throw new JobStateError(res.status);
	return (await res.json()) as T;
}
