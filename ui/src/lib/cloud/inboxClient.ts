// The user inbox's REST client: invitations received by e-mail (list, accept, decline), the
// notifications inbox (invitations and mentions at once) and marking mentions read; with the
// records as received.
import { membershipError, normaliseMemberRole, normaliseSummary, pathSegment, cloudRequest, NotificationsUnavailableError, type CloudProjectSummary, type CloudRole } from './cloudClient';
import { isRecord, membershipCall, text, withAvatar } from './membersClient';

export interface ReceivedInvite {
	inviteId: string;
	projectId: string;
	projectName: string;
	role: CloudRole;
	invitedById: string;
	invitedByName: string;
	avatarUrl?: string;
	createdAt: string;
}

export interface InboxMention {
	commentId: string;
	projectId: string;
	projectName: string;
	phraseId: string;
	phraseExcerpt: string;
	authorId: string;
	authorName: string;
	avatarUrl?: string;
	bodyExcerpt: string;
	createdAt: string;
}

export const MARK_READ_BATCH = 200;

/** A received invitation, or null without an id. */
export function normaliseReceivedInvite(raw: unknown): ReceivedInvite | null {
	const r = isRecord(raw) ? raw : {};
	if (typeof r.inviteId !== 'string' || r.inviteId === '') return null;
	const invite = {
		inviteId: r.inviteId,
		projectId: text(r.projectId),
		projectName: text(r.projectName),
		role: normaliseMemberRole(r.role),
		invitedById: text(r.invitedById),
		invitedByName: text(r.invitedByName),
		createdAt: text(r.createdAt)
	};
	return withAvatar(invite, r.avatarUrl);
}

/** An inbox mention, or null without a comment id. */
export function normaliseInboxMention(raw: unknown): InboxMention | null {
	const r = isRecord(raw) ? raw : {};
	if (typeof r.commentId !== 'string' || r.commentId === '') return null;
	const mention = {
		commentId: r.commentId,
		projectId: text(r.projectId),
		projectName: text(r.projectName),
		phraseId: text(r.phraseId),
		phraseExcerpt: text(r.phraseExcerpt),
		authorId: text(r.authorId),
		authorName: text(r.authorName),
		bodyExcerpt: text(r.bodyExcerpt),
		createdAt: text(r.createdAt)
	};
	return withAvatar(mention, r.avatarUrl);
}

function listWith<T>(raw: unknown, normalise: (v: unknown) => T | null): T[] {
	if (!Array.isArray(raw)) return [];
	const out: T[] = [];
	for (const item of raw) {
		const value = normalise(item);
		if (value !== null) out.push(value);
	}
	return out;
}

export const receivedInvitesOf = (raw: unknown) => listWith(raw, normaliseReceivedInvite);
export const inboxMentionsOf = (raw: unknown) => listWith(raw, normaliseInboxMention);

export async function listReceivedInvites(): Promise<ReceivedInvite[]> {
	const body = await membershipCall('GET', '/invites/received');
	return receivedInvitesOf(isRecord(body) ? body.invites : undefined);
}

export async function acceptReceivedInvite(inviteId: string): Promise<CloudProjectSummary> {
	return normaliseSummary(await membershipCall('POST', `/invites/received/${pathSegment(inviteId)}/accept`, { accept: [409] }));
}

export async function declineReceivedInvite(inviteId: string): Promise<void> {
	await membershipCall('POST', `/invites/received/${pathSegment(inviteId)}/decline`);
}

/** Both inbox lists at once; a service without that inbox answers `NotificationsUnavailableError`. */
export async function fetchNotifications(): Promise<{ invites: ReceivedInvite[]; mentions: InboxMention[] }> {
	const answer = await cloudRequest('GET', '/api/v1/me/notifications', { reader: 'lenient' });
	if (answer.status === 404) throw new NotificationsUnavailableError();
	if (!answer.ok) throw membershipError(answer.status, answer.body);
	const body = isRecord(answer.body) ? answer.body : {};
	return { invites: receivedInvitesOf(body.invites), mentions: inboxMentionsOf(body.mentions) };
}

/** Marks mentions read by comment id; an empty list sends nothing. */
export async function markInboxMentionsRead(commentIds: readonly string[]): Promise<number> {
	if (commentIds.length === 0) return 0;
	const body = await membershipCall('POST', '/me/mentions/read', { json: { commentIds } });
	return isRecord(body) && typeof body.marked === 'number' ? body.marked : 0;
}
