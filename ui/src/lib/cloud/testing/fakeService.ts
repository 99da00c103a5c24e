// A scripted stand-in for the cloud service's REST answers, for the membership and inbox tests:
// each request is recorded and answered by the route the test gives (200 with no body by default).
import { testing as cloudClientTesting } from '../cloudClient';

export interface SentRequest {
	method: string;
	path: string;
	body: unknown;
	authorization: string | undefined;
}

export type Answer = { status: number; body?: unknown } | 'offline';
export type Route = (method: string, path: string, body: unknown) => Answer | Promise<Answer>;

export interface FakeService {
	requests: SentRequest[];
	route: Route;
	token: string | null;
}

export const ORIGIN = 'https://cloud.test';

export function installFakeService(): FakeService {
	const fake: FakeService = { requests: [], route: () => ({ status: 200 }), token: 'tok-1' };
	cloudClientTesting.setDeps({
		baseUrl: () => ORIGIN,
		tokenLenient: async () => fake.token,
		tokenStrict: async () => fake.token,
		fetch: async (url, init) => {
			const path = url.slice(ORIGIN.length);
			const body = init.body === undefined ? undefined : JSON.parse(init.body);
			fake.requests.push({ method: init.method, path, body, authorization: init.headers.Authorization });
			const answer = await fake.route(init.method, path, body);
			if (answer === 'offline') throw new TypeError('network down');
			return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
		}
	});
	return fake;
}

/** A promise and its resolver, for answers the test releases itself. */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
	let resolve!: (v: T) => void;
	const promise = new Promise<T>((r) => (resolve = r));
	return { promise, resolve };
}

export const settle = () => new Promise((r) => setTimeout(r, 0));
