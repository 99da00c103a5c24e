// The membership REST client: invitation links, invitations by e-mail, members and their
// roles, leaving a project, and the recent collaborators; with the records as received.
// Every call reads the token leniently; no token or no answer is `CloudOfflineError`, any
// other failure a `MembershipHttpError`.
import {
	cloudRequest,
	membershipError,
	normaliseMemberRole,
	normaliseSummary,
	pathSegment,
	type CloudProjectSummary,
	type CloudRole
} from './cloudClient';
import { rememberUsers } from './userDirectory';

export interface Member {
	userId: string;
	name: string;
	email?: string;
	role: CloudRole;
	joinedAt: string;
	avatarUrl?: string;
}

export interface SentInvite {
	inviteId: string;
	email: string;
	role: CloudRole;
	status: string;
	createdAt: string;
}

export interface InviteLink {
	token: string | null;
	url: string | null;
	enabled: boolean;
	role: CloudRole;
}

export interface RecentCollaborator {
	userId: string;
	name: string;
	email: string;
	lastCollaboratedAt: string;
	projectCount: number;
	avatarUrl?: string;
}

type Json = Record<string, unknown>;

export function isRecord(v: unknown): v is Json {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The avatar field of a record: kept only as a non-empty text. */
export function withAvatar<T extends object>(record: T, avatar: unknown): T & { avatarUrl?: string } {
	return typeof avatar === 'string' && avatar !== '' ? { ...record, avatarUrl: avatar } : record;
}

function normaliseMember(raw: unknown): Member {
	const r = isRecord(raw) ? raw : {};
	const member: Member = { userId: text(r.userId), name: text(r.name), role: normaliseMemberRole(r.role), joinedAt: text(r.joinedAt) };
	if (typeof r.email === 'string') member.email = r.email;
	return withAvatar(member, r.avatarUrl);
}

function normaliseSentInvite(raw: unknown): SentInvite {
	const r = isRecord(raw) ? raw : {};
	return {
		inviteId: text(r.inviteId),
		email: text(r.email),
		role: normaliseMemberRole(r.role),
		status: typeof r.status === 'string' ? r.status : 'pending',
		createdAt: text(r.createdAt)
	};
}

function normaliseInviteLink(raw: unknown): InviteLink {
	const r = isRecord(raw) ? raw : {};
	return {
		token: typeof r.token === 'string' ? r.token : null,
		url: typeof r.url === 'string' ? r.url : null,
		enabled: r.enabled === true,
		role: normaliseMemberRole(r.role)
	};
}

function projectCount(v: unknown): number {
	if (typeof v === 'number' && Number.isFinite(v)) return v;
	if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
	return 0;
}

/** A recent collaborator, or null without a user id. */
function normaliseRecentCollaborator(raw: unknown): RecentCollaborator | null {
	const r = isRecord(raw) ? raw : {};
	if (typeof r.userId !== 'string' || r.userId === '') return null;
	const entry = {
		userId: r.userId,
		name: text(r.name),
		email: text(r.email),
		lastCollaboratedAt: text(r.lastCollaboratedAt),
		projectCount: projectCount(r.projectCount)
	};
	return withAvatar(entry, r.avatarUrl);
}

/**
 * One membership call: the answer's body on a 2xx or an accepted status, else the membership
 * error of the answer.
 */
export async function membershipCall(method: string, path: string, options: { json?: unknown; accept?: readonly number[] } = {}): Promise<unknown> {
	const answer = await cloudRequest(method, `/api/v1${path}`, { json: options.json, reader: 'lenient' });
	if (answer.ok || options.accept?.includes(answer.status)) return answer.body;
	throw membershipError(answer.status, answer.body);
}

const listOf = (body: unknown, key: string): unknown[] => {
	const list = isRecord(body) ? body[key] : undefined;
	return Array.isArray(list) ? list : [];
};

const projectPath = (projectId: string) => `/projects/${pathSegment(projectId)}`;

export async function getInviteLink(projectId: string): Promise<InviteLink> {
	return normaliseInviteLink(await membershipCall('GET', `${projectPath(projectId)}/invite-link`));
}

export async function createInviteLink(projectId: string, role: CloudRole = 'editor'): Promise<InviteLink> {
	return normaliseInviteLink(await membershipCall('POST', `${projectPath(projectId)}/invite-link`, { json: { role } }));
}

export async function revokeInviteLink(projectId: string): Promise<void> {
	await membershipCall('DELETE', `${projectPath(projectId)}/invite-link`, { accept: [404] });
}

export async function inviteByEmail(projectId: string, email: string, role: CloudRole = 'editor'): Promise<SentInvite> {
	return normaliseSentInvite(await membershipCall('POST', `${projectPath(projectId)}/invites`, { json: { email, role } }));
}

/** The pending and declined invitations (an accepted one has become a member). */
export async function listInvites(projectId: string): Promise<SentInvite[]> {
	const body = await membershipCall('GET', `${projectPath(projectId)}/invites`);
	return listOf(body, 'invites')
		.map(normaliseSentInvite)
		.filter((i) => i.status === 'pending' || i.status === 'declined');
}

export async function cancelInvite(projectId: string, inviteId: string): Promise<void> {
	await membershipCall('DELETE', `${projectPath(projectId)}/invites/${pathSegment(inviteId)}`, { accept: [404] });
}

/** The project joined by a link's token; a 409 (already a member) answers it as well. */
export async function acceptInviteToken(token: string): Promise<CloudProjectSummary> {
	return normaliseSummary(await membershipCall('POST', '/invites/accept', { json: { token }, accept: [409] }));
}

export async function listMembers(projectId: string): Promise<Member[]> {
	const members = listOf(await membershipCall('GET', `${projectPath(projectId)}/members`), 'members').map(normaliseMember);
	rememberUsers(members);
	return members;
}

export async function removeMember(projectId: string, userId: string): Promise<void> {
	await membershipCall('DELETE', `${projectPath(projectId)}/members/${pathSegment(userId)}`, { accept: [404] });
}

export async function changeMemberRole(projectId: string, userId: string, role: CloudRole): Promise<void> {
	await membershipCall('PATCH', `${projectPath(projectId)}/members/${pathSegment(userId)}`, { json: { role }, accept: [404] });
}

export async function leaveProject(projectId: string): Promise<void> {
	await membershipCall('DELETE', `${projectPath(projectId)}/members/me`, { accept: [404] });
}

export async function fetchRecentCollaborators(): Promise<RecentCollaborator[]> {
	const list = listOf(await membershipCall('GET', '/collaborators/recent'), 'collaborators')
		.map(normaliseRecentCollaborator)
		.filter((c): c is RecentCollaborator => c !== null);
	rememberUsers(list);
	return list;
}
