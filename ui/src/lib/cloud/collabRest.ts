// REST calls of the comments and the activity history. Their failures are short codes that
// `collabActionError` words for the user: "no-auth" without a token (a vault failure counts as
// none), "offline" when the request cannot be sent, "http-{status}" for an answer outside 2xx,
// "malformed" when a 2xx body that should be JSON is not.
import { cloudBaseUrl, cloudDeps, pathSegment } from './cloudClient';

export type CollabErrorCode = 'no-auth' | 'offline' | 'malformed' | `http-${number}`;

/** The code a failed call threw: the error's message, or the text itself. */
export function errorCode(error: unknown): string {
	if (error instanceof Error) return error.message;
	return typeof error === 'string' ? error : String(error);
}

/** `/api/v1/projects/{projectId}` followed by `rest`. */
export const projectApi = (projectId: string, rest = '') => `/api/v1/projects/${pathSegment(projectId)}${rest}`;

/**
 * One call with the token read just before it. `expect: 'none'` ignores the body (deletions);
 * otherwise an empty body reads as null.
 */
export async function collabCall(method: string, path: string, options: { json?: unknown; expect?: 'json' | 'none' } = {}): Promise<unknown> {
	let token: string | null = null;
	try {
		token = await cloudDeps().tokenLenient();
	} catch {
		token = null;
	}
	if (!token) throw new Error('no-auth');
	const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
	let body: string | undefined;
	if (options.json !== undefined) {
		headers['Content-Type'] = 'application/json';
		body = JSON.stringify(options.json);
	}
	let response: Response;
	try {
		response = await cloudDeps().fetch(`${cloudBaseUrl()}${path}`, { method, headers, body });
	} catch {
		throw new Error('offline');
	}
	if (response.status < 200 || response.status > 299) throw new Error(`http-${response.status}`);
	if (options.expect === 'none') return null;
	let text: string;
	try {
		text = await response.text();
	} catch {
		throw new Error('offline');
	}
	if (text.trim() === '') return null;
	try {
		return JSON.parse(text);
	} catch {
		throw new Error('malformed');
	}
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
