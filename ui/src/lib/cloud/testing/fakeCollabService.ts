// A stand-in for the cloud service's REST answers: each request is recorded, and answered by
// the first route whose method and path (query left out) match, else 404.
import { testing as cloudClientTesting } from '../cloudClient';

export interface SentRequest {
	method: string;
	url: URL;
	body: unknown;
	authorization: string | undefined;
}

type Answer = { status: number; body?: unknown; raw?: string } | 'offline';
type Route = { method: string; path: string; answer: (req: SentRequest) => Answer | Promise<Answer> };

export function fakeService(base = 'https://cloud.test') {
	const sent: SentRequest[] = [];
	const routes: Route[] = [];
	const state = { token: 'tok' as string | null | 'throws' };
	cloudClientTesting.setDeps({
		baseUrl: () => base,
		tokenLenient: async () => {
			if (state.token === 'throws') throw new Error('vault');
			return state.token;
		},
		fetch: async (url, init) => {
			const req: SentRequest = { method: init.method, url: new URL(url), body: init.body ? JSON.parse(init.body) : undefined, authorization: init.headers.Authorization };
			sent.push(req);
			const route = routes.find((r) => r.method === req.method && r.path === req.url.pathname);
			const answer = route ? await route.answer(req) : { status: 404, body: { error: 'not found' } };
			if (answer === 'offline') throw new TypeError('network');
			const text = answer.raw ?? (answer.body === undefined ? '' : JSON.stringify(answer.body));
			return new Response(answer.status === 204 ? null : text, { status: answer.status });
		}
	});
	return {
		sent,
		state,
		/** Answers `method path` with a fixed answer or one made from the request. */
		on(method: string, path: string, answer: Answer | ((req: SentRequest) => Answer | Promise<Answer>)): void {
			routes.unshift({ method, path, answer: typeof answer === 'function' ? answer : () => answer });
		}
	};
}
