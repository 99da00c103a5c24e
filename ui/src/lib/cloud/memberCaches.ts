// What the interface keeps of cloud projects' memberships: each project's members (loaded
// three at a time, a failure retried after five minutes), each project's sharing data for its
// owner (members, invitations, link), and the recent collaborators suggested as invitees.
// Each cache has a generation: a reset makes every answer still on its way arrive too late.
import { get, writable, type Readable } from 'svelte/store';
import {
	fetchRecentCollaborators,
	getInviteLink,
	listInvites,
	listMembers,
	type InviteLink,
	type Member,
	type RecentCollaborator,
	type SentInvite
} from './membersClient';

export type LoadStatus = 'loading' | 'ready' | 'error';

export interface MembersEntry {
	members: Member[];
	status: LoadStatus;
}

export interface SharingEntry {
	members: Member[];
	invites: SentInvite[];
	link: InviteLink | null;
	status: LoadStatus;
}

export interface RecentState {
	all: RecentCollaborator[];
	status: 'idle' | LoadStatus;
}

const MEMBER_LOADS_AT_ONCE = 3;
const MEMBERS_RETRY_MS = 300_000;

// ---------------------------------------------------------------- members per project

const membersStore = writable<{ byProject: Record<string, MembersEntry> }>({ byProject: {} });
export const projectMembers: Readable<{ byProject: Record<string, MembersEntry> }> = { subscribe: membersStore.subscribe };

let membersGeneration = 0;
const failedAt = new Map<string, number>();
const queue: string[] = [];
const inFlight = new Set<string>();

const setEntry = (projectId: string, entry: MembersEntry) =>
	membersStore.update((s) => ({ byProject: { ...s.byProject, [projectId]: entry } }));

/** Asks for a project's members unless they are known, failed lately, on their way or queued. */
export function requestMembers(projectId: string): void {
	if (!projectId) return;
	const entry = get(membersStore).byProject[projectId];
	if (entry && entry.status !== 'error') return;
	const failed = failedAt.get(projectId);
	if (entry && failed !== undefined && Date.now() - failed < MEMBERS_RETRY_MS) return;
	if (inFlight.has(projectId) || queue.includes(projectId)) return;
	queue.push(projectId);
	pump();
}

function pump(): void {
	while (inFlight.size < MEMBER_LOADS_AT_ONCE && queue.length > 0) void loadMembers(queue.shift()!);
}

async function loadMembers(projectId: string): Promise<void> {
	const generation = membersGeneration;
	inFlight.add(projectId);
	setEntry(projectId, { members: [], status: 'loading' });
	try {
		const members = await listMembers(projectId);
		if (generation !== membersGeneration) return;
		setEntry(projectId, { members, status: 'ready' });
		failedAt.delete(projectId);
	} catch {
		if (generation !== membersGeneration) return;
		setEntry(projectId, { members: [], status: 'error' });
		failedAt.set(projectId, Date.now());
	} finally {
		if (generation === membersGeneration) {
			inFlight.delete(projectId);
			pump();
		}
	}
}

export function setMembers(projectId: string, members: Member[]): void {
	setEntry(projectId, { members, status: 'ready' });
	failedAt.delete(projectId);
}

export function dropMembers(projectId: string): void {
	failedAt.delete(projectId);
	membersStore.update((s) => {
		if (!(projectId in s.byProject)) return s;
		const { [projectId]: _gone, ...rest } = s.byProject;
		return { byProject: rest };
	});
}

export function resetMembersCache(): void {
	membersGeneration++;
	failedAt.clear();
	queue.length = 0;
	inFlight.clear();
	membersStore.set({ byProject: {} });
}

/** The members of a project once its load has ended (empty after a failure). */
export function membersOf(projectId: string): Promise<Member[]> {
	requestMembers(projectId);
	return new Promise((resolve) => {
		let stop: (() => void) | null = null;
		let done = false;
		stop = projectMembers.subscribe((s) => {
			const entry = s.byProject[projectId];
			if (done || !entry || entry.status === 'loading') return;
			done = true;
			resolve(entry.status === 'ready' ? entry.members : []);
			stop?.();
		});
		if (done) stop();
	});
}

// ---------------------------------------------------------------- sharing per project (owner)

const sharingStore = writable<{ byProject: Record<string, SharingEntry> }>({ byProject: {} });
export const projectSharing: Readable<{ byProject: Record<string, SharingEntry> }> = { subscribe: sharingStore.subscribe };

let sharingGeneration = 0;
const sharingLoads = new Map<string, Promise<void>>();

const setSharing = (projectId: string, entry: SharingEntry) =>
	sharingStore.update((s) => ({ byProject: { ...s.byProject, [projectId]: entry } }));
const sharingEntry = (projectId: string) => get(sharingStore).byProject[projectId];

/** Loads (or reloads) a project's sharing data; a call while one runs shares it. */
export function loadSharing(projectId: string): Promise<void> {
	const running = sharingLoads.get(projectId);
	if (running) return running;
	const generation = sharingGeneration;
	if (sharingEntry(projectId)?.status !== 'ready') setSharing(projectId, { members: [], invites: [], link: null, status: 'loading' });
	const run = (async () => {
		try {
			const [members, invites, link] = await Promise.all([
				listMembers(projectId),
				listInvites(projectId).catch(() => [] as SentInvite[]),
				getInviteLink(projectId).catch(() => null)
			]);
			if (generation !== sharingGeneration) return;
			setSharing(projectId, { members, invites, link, status: 'ready' });
			setMembers(projectId, members);
		} catch {
			if (generation !== sharingGeneration) return;
			if (sharingEntry(projectId)?.status !== 'ready') setSharing(projectId, { members: [], invites: [], link: null, status: 'error' });
		} finally {
			// A reset dropped this load already, and a newer one may be running.
			if (generation === sharingGeneration) sharingLoads.delete(projectId);
		}
	})();
	sharingLoads.set(projectId, run);
	return run;
}

export function resetSharingPanels(): void {
	sharingGeneration++;
	sharingLoads.clear();
	sharingStore.set({ byProject: {} });
}

// ---------------------------------------------------------------- recent collaborators

const recentStore = writable<RecentState>({ all: [], status: 'idle' });
export const recentCollaborators: Readable<RecentState> = { subscribe: recentStore.subscribe };
let recentGeneration = 0;

export async function loadRecentCollaborators(): Promise<void> {
	if (get(recentStore).status === 'loading') return;
	const generation = recentGeneration;
	recentStore.update((s) => ({ ...s, status: 'loading' }));
	try {
		const all = await fetchRecentCollaborators();
		if (generation === recentGeneration) recentStore.set({ all, status: 'ready' });
	} catch {
		if (generation === recentGeneration) recentStore.set({ all: [], status: 'error' });
	}
}

export function resetRecentCollaborators(): void {
	recentGeneration++;
	recentStore.set({ all: [], status: 'idle' });
}

/** Trimmed, lower-cased and without accents: how names and addresses are compared. */
export function foldForSearch(value: string): string {
	return String(value ?? '')
		.trim()
		.toLowerCase()
		.normalize('NFD')
		.replace(/\p{M}/gu, '');
}

/**
 * The recent collaborators worth proposing, in their order: not a member (by id or address),
 * not already invited, and matching the query by name or address.
 */
export function suggestInvitees(
	recent: readonly RecentCollaborator[],
	o: { members: readonly Pick<Member, 'userId' | 'email'>[]; invitedEmails: readonly string[]; query: string; limit: number }
): RecentCollaborator[] {
	const memberIds = new Set(o.members.map((m) => m.userId));
	const taken = new Set([...o.members.map((m) => m.email ?? ''), ...o.invitedEmails].map(foldForSearch).filter((e) => e !== ''));
	const query = foldForSearch(o.query);
	const out: RecentCollaborator[] = [];
	for (const c of recent) {
		if (out.length >= o.limit) break;
		if (memberIds.has(c.userId)) continue;
		const email = foldForSearch(c.email);
		if (email !== '' && taken.has(email)) continue;
		if (query !== '' && !foldForSearch(c.name).includes(query) && !email.includes(query)) continue;
		out.push(c);
	}
	return out;
}
