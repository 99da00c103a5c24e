// What the members and inbox wiring gives the rest of the app: its places filled, the join
// links among the deep links, and sign-out forgetting everything the account had.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(async () => null),
	listen: vi.fn(async () => () => {})
}));
import { commandBarItems } from '../editor/slots';
import { homePorts } from '../home/ports';
import { projectSettingsPorts } from '../panels/projectSettings/ports';
import { notices } from '../shell/notices';
import { shellPorts } from '../shell/ports';
import { currentUser } from '../shell/session';
import { projectMembers, projectSharing, recentCollaborators, setMembers } from '../cloud/memberCaches';
import { applyStreamSnapshot, mentionInbox, receivedInvites } from '../cloud/notificationInbox';
import { rememberUsers, userDirectory } from '../cloud/userDirectory';
import { userStream } from '../cloud/userStream';
import { connectMembers } from './membersWiring';

beforeAll(() => connectMembers());

describe('the members and inbox wiring', () => {
	it('fills the settings sections, the bell of the editor and of the home page', () => {
		expect(projectSettingsPorts.collaborationSection).not.toBeNull();
		expect(projectSettingsPorts.membersSection).not.toBeNull();
		expect(commandBarItems('cb-right').map((i) => i.item)).toContain('inbox');
		expect(homePorts.cloud.inboxButton).not.toBeNull();
	});

	it('a join link opened while signed out only warns', () => {
		currentUser.set(null);
		shellPorts.deepLinks.join('velmaris://join/abc');
		expect(get(notices).map((n) => [n.message, n.kind])).toContainEqual(['Connectez-vous pour rejoindre ce projet.', 'warn']);
	});

	it('sign-out forgets members, sharing, collaborators, inbox and directory, and stops the stream', () => {
		setMembers('p1', [{ userId: 'u1', name: 'Léa', role: 'editor', joinedAt: '' }]);
		applyStreamSnapshot([{ inviteId: 'i1' }], [{ commentId: 'c1' }]);
		rememberUsers([{ userId: 'u1', name: 'Léa' }]);
		shellPorts.cloud.clearAccountState();
		const after: [string, unknown, unknown][] = [
			['members', get(projectMembers).byProject, {}],
			['sharing', get(projectSharing).byProject, {}],
			['recent', get(recentCollaborators), { all: [], status: 'idle' }],
			['invitations', get(receivedInvites), { invites: [], status: 'idle', busyId: null }],
			['mentions', get(mentionInbox), { mentions: [], status: 'idle', busyCommentId: null }],
			['directory', get(userDirectory).byUser, {}],
			['stream', get(userStream), { connected: false }]
		];
		for (const [name, value, expected] of after) expect(value, name).toEqual(expected);
	});
});
