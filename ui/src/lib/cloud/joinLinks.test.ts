import { beforeEach, describe, expect, it } from 'vitest';
import { joinFromLink, JOIN_CONFIRM_TITLE } from './joinLinks';
import { installFakeService, type FakeService } from './testing/fakeService';
import { installScene, type Scene } from './testing/fakeMembershipDeps';

let fake: FakeService;
let scene: Scene;

beforeEach(() => {
	fake = installFakeService();
	scene = installScene();
});

const summary = { id: 'shared-1', name: 'Épisode 4', version: 7, updatedAt: '', ownerId: 'owner-1', role: 'viewer' };

describe('a join link', () => {
	it.each([
		['accepted', 200],
		['already a member (409)', 409]
	])('%s adds the project to the database, the library and the cloud state', async (_name, status) => {
		fake.route = () => ({ status, body: summary });
		await joinFromLink('velmaris://join/tok-abc?x=1');
		expect(fake.requests).toEqual([{ method: 'POST', path: '/api/v1/invites/accept', body: { token: 'tok-abc' }, authorization: 'Bearer tok-1' }]);
		expect(scene.confirmed[0].title).toBe(JOIN_CONFIRM_TITLE);
		expect(scene.rows.get('shared-1')).toMatchObject({ path: '', isCloud: true, ownerId: 'owner-1', cloudVersion: 7, syncRole: 'viewer', mirrorAccount: 'me@studio.fr' });
		expect(scene.library[0]).toMatchObject({ id: 'shared-1', name: 'Épisode 4', isCloud: true, syncRole: 'viewer', kind: 'full' });
		expect(scene.cloudMarks).toEqual([['shared-1', 'viewer']]);
		expect(scene.thumbnails).toEqual(['shared-1']);
		expect(scene.notices).toEqual([{ message: 'Vous avez rejoint « Épisode 4 ».', kind: 'info', durationMs: undefined, action: undefined }]);
	});

	it('keeps an existing row and library entry as they are', async () => {
		scene.rows.set('shared-1', { id: 'shared-1', name: 'Local name', path: '/home/me/x.rezeru' } as never);
		scene.library = [{ id: 'other' } as never, { id: 'shared-1', name: 'Local name' } as never];
		fake.route = () => ({ status: 200, body: summary });
		await joinFromLink('velmaris://join/tok');
		expect(scene.rows.get('shared-1')).toMatchObject({ name: 'Local name', path: '/home/me/x.rezeru', isCloud: true });
		expect(scene.library.map((p) => p.id)).toEqual(['other', 'shared-1']);
	});

	it.each([
		['signed out: warns, asks nothing', () => (scene.email = null), 'Connectez-vous pour rejoindre ce projet.', 0],
		['refused in the dialog', () => (scene.confirm = async () => false), null, 1],
		['the dialog failing counts as a refusal', () => (scene.confirm = () => Promise.reject(new Error('no dialog'))), null, 1]
	])('%s, and changes nothing', async (_name, arrange, warning, asked) => {
		arrange();
		await joinFromLink('velmaris://join/tok');
		expect(fake.requests).toEqual([]);
		expect(scene.confirmed.length).toBe(asked);
		expect(scene.notices.map((n) => n.message)).toEqual(warning ? [warning] : []);
		expect(scene.rows.size + scene.library.length).toBe(0);
	});

	it.each([
		['an expired link', { status: 400, body: { code: 'InviteInvalid' } }, 'Invitation invalide ou expirée.'],
		['no network', 'offline' as const, 'Reconnexion requise pour accéder à ce projet cloud.'],
		['an answer without a project id', { status: 200, body: { name: 'x' } }, 'Résumé projet cloud invalide (id manquant).']
	])('%s shows its error for 5 s and adds nothing', async (_name, answer, message) => {
		fake.route = () => answer;
		await joinFromLink('velmaris://join/tok');
		expect(scene.notices).toEqual([{ message, kind: 'error', durationMs: 5000, action: undefined }]);
		expect(scene.rows.size).toBe(0);
	});

	it('ignores a link without a token', async () => {
		await joinFromLink('velmaris://join/');
		await joinFromLink('velmaris://auth/callback/x?token=y');
		expect(scene.confirmed).toEqual([]);
	});
});
