// REST calls of the comments and the activity history. Their failures are short codes that
// `collabActionError` words for the user: "no-auth" without a token (a vault failure counts as
// none), "offline" when the request cannot be sent, "http-{status}" for an answer outside 2xx,
// "malformed" when a 2xx body that should be JSON is not.
import { cloudRequest, pathSegment } from './cloudClient';

/** The code a failed call threw: the error's message, or the text itself. */
export function errorCode(error: unknown): string {
	if (error instanceof Error) return error.message;
	return typeof error === 'string' ? error : String(error);
}

/** `/api/v1/projects/{projectId}` followed by `rest`. */
export const projectApi = (projectId: string, rest = '') => `/api/v1/projects/${pathSegment(projectId)}${rest}`;

/** One call with the token read just before it; the answer's JSON body (null when empty). */
export async function collabCall(method: string, path: string, options: { json?: unknown } = {}): Promise<unknown> {
	const answer = await cloudRequest(method, path, {
		json: options.json,
		reader: 'lenient',
		noToken: () => new Error('no-auth'),
		offline: () => new Error('offline'),
		malformed: () => new Error('malformed')
	});
	if (!answer.ok) throw new Error(`http-${answer.status}`);
	return answer.body;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
