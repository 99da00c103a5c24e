// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('exposes the pure cloud functions in Node', () => {
	const names = ['formatRelativeTime', 'isValidEmail', 'joinTokenFromUrl', 'toCloudDocument', 'localizeStemPaths', 'collabStateOf', 'diffCollabState', 'applyCollabOps', 'snapshotSync', 'remoteSync', 'ackSync', 'localSync', 'seqGap', 'OutgoingOpQueue'];
	for (const name of names) expect(typeof (mod as Record<string, unknown>)[name], name).toBe('function');
	const queue = new mod.OutgoingOpQueue();
	queue.enqueue([{ opId: 'o', entity: 'meta', action: 'set', data: { name: 'x' } }]);
	expect(queue.take('batch', 0)).toHaveLength(1);
});

it('exposes the invitee suggestions in Node', () => {
	const recent = [{ userId: 'u1', name: 'Élise', email: 'elise@studio.fr', lastCollaboratedAt: '', projectCount: 1 }];
	expect(mod.suggestInvitees(recent, { members: [], invitedEmails: [], query: 'elise', limit: 5 })).toEqual(recent);
});
