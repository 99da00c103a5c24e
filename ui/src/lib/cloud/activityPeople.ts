// Who the activity records name: the signed-in user, then the room's roster (the user
// directory), then the names the project's own records carry (loaded activity, comment authors).
import { get } from 'svelte/store';
import { avatarColor } from '../shell/theme';
import { currentUser } from '../shell/session';
import type { ActivityPeople } from './activityFeed';
import type { ActivityRecord } from './activityGroups';
import { activityHistory } from './collabActivity';
import { projectComments } from './collabComments';
import { userDirectory } from './userDirectory';

const roster = {
	name: (userId: string) => get(userDirectory).byUser[userId]?.name || null,
	avatar: (userId: string) => get(userDirectory).byUser[userId]?.avatarUrl ?? null
};

/** Names met in the project's own records: loaded activity (newest first) and comment authors. */
export function recordedNames(ops: readonly ActivityRecord[], threads: Iterable<{ comments: { authorId: string; authorName: string }[] }>): Map<string, string> {
	const names = new Map<string, string>();
	for (let i = ops.length - 1; i >= 0; i--) {
		const { authorId, authorName } = ops[i];
		if (authorName && !names.has(authorId)) names.set(authorId, authorName);
	}
	for (const thread of threads) for (const c of thread.comments) if (!names.has(c.authorId)) names.set(c.authorId, c.authorName);
	return names;
}

/** The people of the feed: the signed-in user, then the roster, then the names of the records. */
export function peopleOf(recorded: () => Map<string, string>): ActivityPeople {
	let names: Map<string, string> | null = null;
	return {
		name(userId) {
			const self = get(currentUser);
			if (self && self.id === userId && self.name) return self.name;
			return roster.name(userId) ?? (names ??= recorded()).get(userId) ?? null;
		},
		color: avatarColor,
		avatar: (id) => roster.avatar(id)
	};
}

/** The people as the loaded activity and the open project's comments know them now. */
export const currentPeople = () => peopleOf(() => recordedNames(get(activityHistory).ops, Object.values(get(projectComments).byPhrase)));
