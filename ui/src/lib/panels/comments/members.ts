// The members of the open cloud project, for mentions: fetched once per project; a failure
// leaves the list empty.
import { derived, writable, type Readable } from 'svelte/store';
import type { CommentClientPort } from '../ports';
import type { Member } from './mentions';

const held = writable<{ projectId: string | null; members: Member[] }>({ projectId: null, members: [] });
let asked: string | null = null;

export function projectMembers(client: CommentClientPort, projectId: string): Readable<Member[]> {
	if (asked !== projectId) {
		asked = projectId;
		held.set({ projectId, members: [] });
		client.listMembers(projectId).then(
			(members) => asked === projectId && held.set({ projectId, members: Array.isArray(members) ? members : [] }),
			(err) => console.warn('[comments] members not listed:', err)
		);
	}
	return derived(held, (h) => (h.projectId === projectId ? h.members : []));
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		asked = null;
		held.set({ projectId: null, members: [] });
	}
};
