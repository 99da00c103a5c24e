// The activity history as the history panel lists it: one entry per group, newest first, with
// its sentence, subject, author, restore point and whether it can still be reverted alone.
import type { ProjectDocument } from '../document/types';
import type { ActivityEntry } from '../panels/ports';
import { canRevert, firstTouchFlags, groupActivity, isGestureGroup, previousData, type ActivityRecord } from './activityGroups';
import { activitySubject, describeActivity, describeGesture } from './activityText';

export interface ActivityPeople {
	name(userId: string): string | null;
	color(userId: string): string;
	avatar(userId: string): string | null;
}

const UNKNOWN_AUTHOR = 'Un collaborateur';

function fpsOf(doc: ProjectDocument | null): number | undefined {
	const fps = doc?.video?.source?.fps;
	return typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : undefined;
}

export function activityFeedEntries(records: readonly ActivityRecord[], doc: ProjectDocument | null, people: ActivityPeople): ActivityEntry[] {
	const groups = groupActivity(records);
	const flags = firstTouchFlags(groups);
	const fps = fpsOf(doc);
	const phraseIds = new Set((doc?.phrases ?? []).map((p) => p.id));
	const entries: ActivityEntry[] = [];
	// One options object for every sentence: describeActivity reads it and keeps nothing.
	const options: { prev: unknown; doc: ProjectDocument | null; fps: number | undefined } = { prev: undefined, doc, fps };
	for (let i = groups.length - 1; i >= 0; i--) {
		const g = groups[i];
		const gesture = isGestureGroup(g);
		const subject = gesture ? null : activitySubject(g, doc);
		if (!gesture) options.prev = previousData(records, g);
		const described = gesture ? { ...describeGesture(g.parts), subjectInText: false } : describeActivity(g, flags[i], subject, options);
		const phraseId = g.entity === 'phrase' && g.entityKey !== undefined ? g.entityKey : null;
		entries.push({
			key: `${g.seqFirst}-${g.seqLast}`,
			opId: g.opIdLast,
			authorName: g.authorName ?? people.name(g.authorId) ?? UNKNOWN_AUTHOR,
			authorColor: people.color(g.authorId),
			authorAvatar: people.avatar(g.authorId),
			kind: described.kind,
			text: described.text,
			subject,
			subjectInText: described.subjectInText,
			phraseId,
			phraseExists: phraseId !== null && phraseIds.has(phraseId),
			at: Number.isFinite(g.at) ? new Date(g.at) : null,
			count: g.count,
			restoreSeq: g.seqFirst - 1,
			eligible: !gesture && g.opIdLast !== '' && canRevert(records, g.seqLast, g.entity, g.entityKey),
			gesture
		});
	}
	return entries;
}
