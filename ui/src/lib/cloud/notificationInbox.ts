// The user's inbox: invitations received by e-mail and mentions in any cloud project, fed by
// the user stream and by their REST fallbacks; accepting and declining invitations, marking
// mentions read, opening a mention in its project, the in-app and desktop notifications, and
// the bells that show the inbox.
//
// Each list has a version that every stream message of its kind increments: a REST answer
// that left before a message arrived is older than it and is dropped.
import { derived, get, writable, type Readable } from 'svelte/store';
import { isInviteInvalid, NotificationsUnavailableError } from './cloudClient';
import {
	acceptReceivedInvite,
	declineReceivedInvite,
	fetchNotifications,
	inboxMentionsOf,
	listReceivedInvites,
	markInboxMentionsRead,
	MARK_READ_BATCH,
	normaliseInboxMention,
	normaliseReceivedInvite,
	receivedInvitesOf,
	type InboxMention,
	type ReceivedInvite
} from './inboxClient';
import { addJoinedProject, failureText } from './joinLinks';
import { membershipDeps as deps } from './membershipDeps';
import { rememberUsers } from './userDirectory';

export type InboxStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface ReceivedInvitesState {
	invites: ReceivedInvite[];
	status: InboxStatus;
	busyId: string | null;
}

export interface MentionInboxState {
	mentions: InboxMention[];
	status: InboxStatus;
	busyCommentId: string | null;
}

const invitesStore = writable<ReceivedInvitesState>({ invites: [], status: 'idle', busyId: null });
const mentionsStore = writable<MentionInboxState>({ mentions: [], status: 'idle', busyCommentId: null });
const openRequestStore = writable({ requestOpen: false });

export const receivedInvites: Readable<ReceivedInvitesState> = { subscribe: invitesStore.subscribe };
export const mentionInbox: Readable<MentionInboxState> = { subscribe: (run, invalidate) => (flushArrivals(), mentionsStore.subscribe(run, invalidate)) };
export const inboxOpenRequest: Readable<{ requestOpen: boolean }> = { subscribe: openRequestStore.subscribe };
/** Invitations plus mentions. */
export const inboxCount: Readable<number> = derived([invitesStore, mentionsStore], ([i, m]) => i.invites.length + m.mentions.length);

let inviteVersion = 0;
let mentionVersion = 0;
let mentionReset = 0;
let inboxViews = 0;

const inviters = (list: readonly ReceivedInvite[]) => list.map((i) => ({ userId: i.invitedById, name: i.invitedByName, avatarUrl: i.avatarUrl }));
const authors = (list: readonly InboxMention[]) => list.map((m) => ({ userId: m.authorId, name: m.authorName, avatarUrl: m.avatarUrl }));

// ---------------------------------------------------------------- mentions arriving in bursts

// Live mentions are put first as a batch once the current burst of messages has been read, so
// that a burst costs one copy of the list, not one per message.
let arrivals: InboxMention[] = [];
let listedIds = new Set<string>();
let flushQueued = false;

function publishMentions(change: (s: MentionInboxState) => MentionInboxState): void {
	flushArrivals();
	mentionsStore.update((s) => {
		const next = change(s);
		if (next.mentions !== s.mentions) listedIds = new Set(next.mentions.map((m) => m.commentId));
		return next;
	});
}

function flushArrivals(): void {
	if (arrivals.length === 0) return;
	const batch = arrivals.reverse();
	arrivals = [];
	mentionsStore.update((s) => ({ ...s, mentions: [...batch, ...s.mentions], status: 'ready' }));
	rememberUsers(authors(batch));
}

function queueArrival(mention: InboxMention): void {
	arrivals.push(mention);
	listedIds.add(mention.commentId);
	if (flushQueued) return;
	flushQueued = true;
	queueMicrotask(() => {
		flushQueued = false;
		flushArrivals();
	});
}

const mentionsNow = (): InboxMention[] => (flushArrivals(), get(mentionsStore).mentions);

// ---------------------------------------------------------------- stream messages

/** A snapshot of both lists (no notification); a list of another type is left as it is. */
export function applyStreamSnapshot(invites: unknown, mentions: unknown): void {
	if (Array.isArray(invites)) {
		inviteVersion++;
		const list = receivedInvitesOf(invites);
		invitesStore.update((s) => ({ ...s, invites: list, status: 'ready' }));
		rememberUsers(inviters(list));
	}
	if (Array.isArray(mentions)) {
		mentionVersion++;
		arrivals = [];
		const list = inboxMentionsOf(mentions);
		publishMentions((s) => ({ ...s, mentions: list, status: 'ready' }));
		rememberUsers(authors(list));
	}
}

export function inviteArrived(raw: unknown): void {
	inviteVersion++;
	const invite = normaliseReceivedInvite(raw);
	const listed = !invite || get(invitesStore).invites.some((i) => i.inviteId === invite.inviteId);
	invitesStore.update((s) => ({ ...s, invites: listed ? s.invites : [invite!, ...s.invites], status: 'ready' }));
	if (listed) return;
	rememberUsers(inviters([invite!]));
	notifyInvite(invite!);
}

export function inviteRevoked(inviteId: string): void {
	inviteVersion++;
	invitesStore.update((s) => ({ ...s, invites: s.invites.filter((i) => i.inviteId !== inviteId), status: 'ready' }));
}

export function mentionArrived(raw: unknown): void {
	mentionVersion++;
	const mention = normaliseInboxMention(raw);
	if (!mention || listedIds.has(mention.commentId)) {
		publishMentions((s) => (s.status === 'ready' ? s : { ...s, status: 'ready' }));
		return;
	}
	queueArrival(mention);
	// The room's comment event already told about a mention in the project being edited.
	if (mention.projectId !== deps.comments.loadedProjectId()) notifyMention(mention);
}

export function mentionsReadElsewhere(commentIds: readonly string[]): void {
	mentionVersion++;
	const gone = new Set(commentIds);
	publishMentions((s) => ({ ...s, mentions: s.mentions.filter((m) => !gone.has(m.commentId)), status: 'ready' }));
	deps.comments.dropMentionsByComment(commentIds);
}

// ---------------------------------------------------------------- REST loads

export async function loadReceivedInvites(): Promise<void> {
	invitesStore.update((s) => (s.status === 'idle' ? { ...s, status: 'loading' } : s));
	const version = inviteVersion;
	try {
		const list = await listReceivedInvites();
		applyRestInvites(list, version);
	} catch {
		if (version === inviteVersion) invitesStore.update((s) => ({ ...s, status: 'error' }));
	}
}

function applyRestInvites(list: ReceivedInvite[], version: number): void {
	if (version !== inviteVersion) return;
	invitesStore.update((s) => ({ ...s, invites: list, status: 'ready' }));
	rememberUsers(inviters(list));
}

/** Both lists from the notifications inbox, or the invitations alone where the service has none. */
export async function loadNotifications(): Promise<void> {
	invitesStore.update((s) => (s.status === 'idle' ? { ...s, status: 'loading' } : s));
	publishMentions((s) => (s.status === 'idle' ? { ...s, status: 'loading' } : s));
	const invites = inviteVersion;
	const mentions = mentionVersion;
	const reset = mentionReset;
	const outdated = () => mentions !== mentionVersion || reset !== mentionReset;
	try {
		const answer = await fetchNotifications();
		// The invitations have their own version: a live mention does not make them older.
		applyRestInvites(answer.invites, invites);
		if (outdated()) return;
		publishMentions((s) => ({ ...s, mentions: answer.mentions, status: 'ready' }));
		rememberUsers(authors(answer.mentions));
	} catch (err) {
		if (err instanceof NotificationsUnavailableError) {
			await loadReceivedInvites();
			if (!outdated()) publishMentions((s) => ({ ...s, mentions: [], status: 'ready' }));
			return;
		}
		void loadReceivedInvites();
		if (!outdated()) publishMentions((s) => ({ ...s, status: 'error' }));
	}
}

// ---------------------------------------------------------------- invitations

const dropInvite = (inviteId: string) => invitesStore.update((s) => ({ ...s, invites: s.invites.filter((i) => i.inviteId !== inviteId) }));

async function withBusyInvite(inviteId: string, run: () => Promise<void>, onFailure: (err: unknown) => void): Promise<void> {
	if (get(invitesStore).busyId !== null) return;
	invitesStore.update((s) => ({ ...s, busyId: inviteId }));
	try {
		await run();
	} catch (err) {
		onFailure(err);
	} finally {
		invitesStore.update((s) => ({ ...s, busyId: null }));
	}
}

export function acceptInvite(inviteId: string): Promise<void> {
	return withBusyInvite(
		inviteId,
		async () => {
			const summary = await acceptReceivedInvite(inviteId);
			await addJoinedProject(summary);
			dropInvite(inviteId);
			deps.notify(`Vous avez rejoint « ${summary.name} ».`, 'info');
		},
		(err) => {
			if (!isInviteInvalid(err)) return deps.notify(failureText(err, 'Impossible de rejoindre ce projet.'), 'error', 5000);
			dropInvite(inviteId);
			deps.notify("Cette invitation n'est plus valide.", 'warn', 5000);
		}
	);
}

export function declineInvite(inviteId: string): Promise<void> {
	return withBusyInvite(
		inviteId,
		async () => {
			await declineReceivedInvite(inviteId);
			dropInvite(inviteId);
			deps.notify('Invitation refusée.', 'info');
		},
		(err) => {
			if (isInviteInvalid(err)) return dropInvite(inviteId);
			deps.notify(failureText(err, 'Impossible de refuser cette invitation.'), 'error', 5000);
		}
	);
}

export function resetReceivedInvites(): void {
	inviteVersion++;
	invitesStore.set({ invites: [], status: 'idle', busyId: null });
}

// ---------------------------------------------------------------- mentions

export async function markMentionRead(commentId: string): Promise<void> {
	const list = mentionsNow();
	if (get(mentionsStore).busyCommentId !== null) return;
	const position = list.findIndex((m) => m.commentId === commentId);
	const mention = position >= 0 ? list[position] : null;
	const reset = mentionReset;
	publishMentions((s) => ({ ...s, mentions: s.mentions.filter((m) => m.commentId !== commentId), busyCommentId: commentId }));
	try {
		await markInboxMentionsRead([commentId]);
	} catch {
		if (reset !== mentionReset) return;
		if (mention && !listedIds.has(commentId))
			publishMentions((s) => {
				const mentions = [...s.mentions];
				mentions.splice(Math.min(position, mentions.length), 0, mention);
				return { ...s, mentions };
			});
		deps.notify('Impossible de marquer cette mention comme lue.', 'error', 5000);
	} finally {
		if (reset === mentionReset) mentionsStore.update((s) => ({ ...s, busyCommentId: null }));
	}
}

export async function markAllMentionsRead(): Promise<void> {
	const all = mentionsNow();
	if (all.length === 0) return;
	const reset = mentionReset;
	publishMentions((s) => ({ ...s, mentions: [] }));
	let confirmed = 0;
	try {
		for (; confirmed < all.length; confirmed += MARK_READ_BATCH)
			await markInboxMentionsRead(all.slice(confirmed, confirmed + MARK_READ_BATCH).map((m) => m.commentId));
	} catch {
		if (reset !== mentionReset) return;
		const back = all.slice(confirmed);
		publishMentions((s) => {
			const present = new Set(s.mentions.map((m) => m.commentId));
			return { ...s, mentions: [...s.mentions, ...back.filter((m) => !present.has(m.commentId))] };
		});
		deps.notify('Impossible de marquer les mentions comme lues.', 'error', 5000);
	}
}

/** The open project's thread was read: its mentions leave the inbox too. */
export function removeInboxMentionsForPhrase(projectId: string, phraseId: string): void {
	publishMentions((s) => {
		const mentions = s.mentions.filter((m) => m.projectId !== projectId || m.phraseId !== phraseId);
		return mentions.length === s.mentions.length ? s : { ...s, mentions };
	});
}

export function resetMentionInbox(): void {
	mentionReset++;
	mentionVersion++;
	arrivals = [];
	publishMentions(() => ({ mentions: [], status: 'idle', busyCommentId: null }));
}

/** Opens the mention's thread, in its project when another one is open. */
export async function openMention(mention: InboxMention): Promise<void> {
	if (deps.comments.loadedProjectId() === mention.projectId) {
		deps.comments.openThread(mention.phraseId);
		void markMentionRead(mention.commentId);
		return;
	}
	const lookup = () => deps.db.getProjectById(mention.projectId).catch(() => null);
	let row = await lookup();
	if (!row) {
		await deps.refreshCloudList().catch(() => {});
		row = await lookup();
	}
	if (!row) {
		deps.notify("Ce projet n'est plus accessible.", 'warn', 5000);
		void markMentionRead(mention.commentId);
		return;
	}
	deps.comments.setFocus({ projectId: mention.projectId, phraseId: mention.phraseId });
	try {
		await deps.openProject(mention.projectId);
	} catch {
		deps.comments.setFocus(null);
		return;
	}
	if (deps.openProjectId() !== mention.projectId) deps.comments.setFocus(null);
}

// ---------------------------------------------------------------- bells

/** A bell is shown; the release (once) counts it out and drops an open request with the last. */
export function registerInboxView(): () => void {
	inboxViews++;
	let released = false;
	return () => {
		if (released) return;
		released = true;
		inboxViews--;
		if (inboxViews === 0) openRequestStore.set({ requestOpen: false });
	};
}

export function requestInboxOpen(): void {
	if (inboxViews > 0) openRequestStore.set({ requestOpen: true });
}

export function clearInboxOpenRequest(): void {
	openRequestStore.set({ requestOpen: false });
}

// ---------------------------------------------------------------- notifications

function inviteNoticeText(invite: Pick<ReceivedInvite, 'invitedByName' | 'projectName'>): string {
	return invite.invitedByName
		? `${invite.invitedByName} vous invite à collaborer sur « ${invite.projectName} ».`
		: `Vous êtes invité à collaborer sur « ${invite.projectName} ».`;
}

function mentionNoticeText(mention: Pick<InboxMention, 'authorName' | 'projectName'>): string {
	const who = mention.authorName || "Quelqu'un";
	return mention.projectName ? `${who} vous a mentionné dans « ${mention.projectName} ».` : `${who} vous a mentionné.`;
}

let permissionAsked = false;

interface Delivery {
	text: string;
	/** What the desktop notification says, when not `text`. */
	desktopText?: string;
	title: string;
	durationMs: number;
	person: { userId: string; name: string };
	onView: () => void;
}

function deliver(o: Delivery): void {
	if (deps.windowHasFocus()) {
		deps.notify(o.text, 'info', o.durationMs, { label: 'Voir', onClick: o.onView }, o.person);
		return;
	}
	void (async () => {
		let granted = await deps.desktop.permissionGranted();
		if (!granted && !permissionAsked) {
			permissionAsked = true;
			granted = await deps.desktop.requestPermission();
		}
		if (granted) await deps.desktop.show({ title: o.title, body: o.desktopText ?? o.text });
	})().catch((err) => console.warn('[collab] notification impossible:', err));
}

function notifyInvite(invite: ReceivedInvite): void {
	deliver({
		text: inviteNoticeText(invite),
		title: 'Nouvelle invitation',
		durationMs: 6000,
		person: { userId: invite.invitedById, name: invite.invitedByName },
		onView: requestInboxOpen
	});
}

function notifyMention(mention: InboxMention): void {
	deliver({
		text: mentionNoticeText(mention),
		title: 'Nouvelle mention',
		durationMs: 10_000,
		person: { userId: mention.authorId, name: mention.authorName },
		onView: () => void openMention(mention)
	});
}

/**
 * A mention in the project being edited, told by its room: the room's notice while the window has
 * the focus; otherwise the desktop notification a mention in another project gets, so a user
 * working in another window still learns of it.
 */
export function notifyOpenProjectMention(noticeText: string, projectName: string, person: { userId: string; name: string }, onView: () => void): void {
	deliver({
		text: noticeText,
		desktopText: mentionNoticeText({ authorName: person.name, projectName }),
		title: 'Nouvelle mention',
		durationMs: 10_000,
		person,
		onView
	});
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		resetReceivedInvites();
		resetMentionInbox();
		openRequestStore.set({ requestOpen: false });
		inboxViews = 0;
		permissionAsked = false;
	}
};
