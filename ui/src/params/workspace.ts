import type { ParamMatcher } from '@sveltejs/kit';

export type Workspace = 'edit' | 'dubbing' | 'mix';

/** The editor's view segment: exactly one of the three workspaces. */
export const match = ((param: string): param is Workspace =>
	param === 'edit' || param === 'dubbing' || param === 'mix') satisfies ParamMatcher;
