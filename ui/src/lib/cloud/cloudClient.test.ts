import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { testing as accessTesting } from '../adaptation/access';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import {
	CloudOfflineError,
	CloudVersionConflictError,
	cloudSocketBase,
	createCloudProject,
	deleteCloudProject,
	getCloudProject,
	isInviteInvalid,
	isValidEmail,
	joinTokenFromUrl,
	listCloudProjects,
	localizeStemPaths,
	membershipError,
	mergeCloudMediaFields,
	normaliseMemberRole,
	normaliseSummary,
	pathSegment,
	projectStatusMessage,
	putCloudProject,
	putCloudProjectPrivate,
	toCloudDocument,
	testing as cloudClientTesting
} from './cloudClient';

interface Sent {
	url: string;
	method: string;
	headers: Record<string, string>;
	body?: string;
}

let sent: Sent[] = [];
let answer: (req: Sent) => Response | Promise<Response> = () => new Response('{}');
let token: string | null = 'tok-1';

beforeEach(() => {
	sent = [];
	token = 'tok-1';
	cloudClientTesting.setDeps({
		fetch: async (url, init) => {
			const req = { url, ...init };
			sent.push(req);
			return answer(req);
		},
		tokenStrict: async () => token,
		tokenLenient: async () => token,
		baseUrl: () => 'https://cloud.example/',
		now: () => new Date('2026-12-17T10:00:00.000Z')
	});
	accessTesting.forgetMultilingual();
});
afterEach(() => accessTesting.forgetMultilingual());

const json = (status: number, body: unknown) => new Response(body === undefined ? '' : JSON.stringify(body), { status });

describe('status tables', () => {
	it('maps project answers', () => {
		const cases: [number, string][] = [
			[401, 'Session expirée, reconnectez-vous.'],
			[403, 'Erreur serveur (403).'],
			[404, 'Projet cloud introuvable.'],
			[413, 'Projet trop volumineux pour le cloud.'],
			[500, 'Service cloud temporairement indisponible. Réessayez.'],
			[503, 'Service cloud temporairement indisponible. Réessayez.'],
			[418, 'Erreur serveur (418).']
		];
		for (const [status, message] of cases) expect(projectStatusMessage(status)).toBe(message);
	});

	it('maps membership answers, the body code first', () => {
		const cases: [number, unknown, string, string][] = [
			[404, { code: 'InviteInvalid' }, 'InviteInvalid', 'Invitation invalide ou expirée.'],
			[403, { code: 'NotEditor' }, 'NotEditor', 'Modification réservée aux éditeurs.'],
			[403, { code: 'NotOwner' }, 'NotOwner', 'Réservé au propriétaire du projet.'],
			[400, null, 'BadRequest', 'Requête invalide.'],
			[401, { code: 'Other' }, 'Unauthorized', 'Session expirée, reconnectez-vous.'],
			[404, null, 'NotFound', 'Introuvable.'],
			[429, null, 'RateLimited', 'Trop de tentatives. Patientez un instant puis réessayez.'],
			[502, null, 'ServerError', 'Service temporairement indisponible. Réessayez.'],
			[403, null, 'Unknown', 'Erreur serveur (403).'],
			[403, { code: 'toString' }, 'Unknown', 'Erreur serveur (403).']
		];
		for (const [status, body, code, message] of cases) {
			const e = membershipError(status, body);
			expect([e.code, e.message]).toEqual([code, message]);
		}
		expect(isInviteInvalid(membershipError(400, { code: 'InviteInvalid' }))).toBe(true);
		expect(isInviteInvalid(new Error('x'))).toBe(false);
	});
});

describe('summaries and small rules', () => {
	it('normalises summaries and member roles', () => {
		expect(normaliseSummary({ id: 'p1' })).toEqual({ id: 'p1', name: 'Projet', version: 0, updatedAt: '', ownerId: '', role: 'owner' });
		expect(normaliseSummary({ id: 'p1', name: 'N', version: 3, updatedAt: 'd', ownerId: 'u', role: 'viewer' }).role).toBe('viewer');
		for (const bad of [{}, { id: '' }, { id: '.' }, { id: '..' }, { id: 'a/b' }, { id: 'a\\b' }, { id: 'a:b' }, { id: 5 }, null])
			expect(() => normaliseSummary(bad), JSON.stringify(bad)).toThrow('Résumé projet cloud invalide (id manquant).');
		expect(normaliseMemberRole(undefined)).toBe('editor');
		expect(normaliseMemberRole('owner')).toBe('owner');
	});

	it('checks e-mail addresses and join links', () => {
		const emails: [string, boolean][] = [
			['a@b.fr', true],
			[' a@b.fr ', true],
			['a@b', false],
			['a@@b.fr', false],
			['@b.fr', false],
			['a b@c.fr', false],
			['a@.b.fr', false],
			['a@b.fr.', false],
			['a@b..fr', false],
			[`${'a'.repeat(250)}@b.fr`, false]
		];
		for (const [text, ok] of emails) expect(isValidEmail(text), text).toBe(ok);
		expect(joinTokenFromUrl('velmaris://join/abc/def')).toBe('abc');
		expect(joinTokenFromUrl('velmaris://join/abc?x=1')).toBe('abc');
		expect(joinTokenFromUrl('velmaris://join/')).toBeNull();
		expect(joinTokenFromUrl('https://join/abc')).toBeNull();
	});

	it('derives the socket base and refuses ids that would name another path', () => {
		expect(cloudSocketBase('https://c.example')).toBe('wss://c.example');
		expect(cloudSocketBase('http://127.0.0.1:9')).toBe('ws://127.0.0.1:9');
		expect(pathSegment('a b/c')).toBe('a%20b%2Fc');
		for (const id of ['', '.', '..']) expect(() => pathSegment(id)).toThrow();
	});
});

describe('documents for the service', () => {
	function richDoc(): ProjectDocument {
		const doc = makeDoc() as ProjectDocument & Record<string, unknown>;
		Object.assign(doc.metadata, { lastSavePath: '/home/a/p.rezeru', appDataPath: '/data', status: 'saved' });
		(doc.video as unknown as Record<string, unknown>).proxy = { path: '/cache/p.mp4' };
		doc.dubbing = { takes: [] } as unknown as ProjectDocument['dubbing'];
		return doc;
	}

	it('leaves out machine paths and dubbing, and keeps one output file name component', () => {
		const cases: [unknown, unknown][] = [
			['C:\\Users\\a\\Sortie\\final.mp4', 'final.mp4'],
			['/tmp/x/ clip.mov ', 'clip.mov'],
			['/', undefined],
			['..', undefined],
			['dossier/.', undefined],
			[42, 42]
		];
		for (const [name, expected] of cases) {
			const doc = richDoc();
			(doc.export as Record<string, unknown>).outputFilename = name;
			const out = toCloudDocument(doc) as unknown as Record<string, Record<string, unknown>>;
			expect(out.export.outputFilename, String(name)).toBe(expected);
			expect(out.metadata).not.toHaveProperty('lastSavePath');
			expect(out.metadata).not.toHaveProperty('appDataPath');
			expect(out.metadata).not.toHaveProperty('status');
			expect(out.video).not.toHaveProperty('proxy');
			expect(out).not.toHaveProperty('dubbing');
			expect((doc.metadata as Record<string, unknown>).status).toBe('saved');
		}
	});

	it("places a non-owner's stems in this machine's data folder", () => {
		const doc = { ...makeDoc(), audio: { stems: [{ id: 's1', filePath: 'C:\\x\\voix.wav' }, { id: 's2' }, { id: 's3', filePath: '/a/..' }], sources: [{ id: 'a', filePath: '/a/b/' }, { id: 'b', filePath: '/z/music.flac' }] } } as unknown as ProjectDocument;
		const out = localizeStemPaths(doc, '/home/u/.local/share/velmaris/', 'p1') as unknown as { audio: { stems: Record<string, unknown>[]; sources: Record<string, unknown>[] } };
		expect(out.audio.stems.map((s) => s.filePath)).toEqual(['/home/u/.local/share/velmaris/media/stems/p1/voix.wav', undefined, '']);
		expect(out.audio.sources[0]).not.toHaveProperty('filePath');
		expect(out.audio.sources[1].filePath).toBe('/home/u/.local/share/velmaris/media/stems/p1/music.flac');
		const windows = localizeStemPaths(doc, 'C:\\Data\\', 'p1') as unknown as { audio: { stems: Record<string, unknown>[] } };
		expect(windows.audio.stems[0].filePath).toBe('C:\\Data\\media\\stems\\p1\\voix.wav');
		const badId = localizeStemPaths(doc, '/d', '../x') as unknown as { audio: { stems: Record<string, unknown>[] } };
		expect(badId.audio.stems[0].filePath).toBe('');
	});

	it('merges media fields from the server, keeping playback state and the proxy of the same source', () => {
		const local = makeDoc();
		Object.assign(local.video as unknown as Record<string, unknown>, { currentTime: 12, volume: 0.5, proxy: { path: 'p' }, source: { path: '/v.mp4' } });
		const server = makeDoc();
		Object.assign(server.video as unknown as Record<string, unknown>, { currentTime: 0, volume: 1, source: { path: '/v.mp4' }, videoInfo: { fps: 24 } });
		server.timeline.totalDuration = 99;
		const merged = mergeCloudMediaFields(local, server) as unknown as { video: Record<string, unknown>; timeline: { totalDuration: number } };
		expect(merged.video).toMatchObject({ currentTime: 12, volume: 0.5, proxy: { path: 'p' }, videoInfo: { fps: 24 } });
		expect(merged.timeline.totalDuration).toBe(99);
		expect((mergeCloudMediaFields(local, server, true) as unknown as { video: object }).video).not.toHaveProperty('proxy');
	});
});

describe('projects collection', () => {
	it('sends the token to the service and reads a list', async () => {
		answer = () => json(200, { projects: [{ id: 'a', name: 'A', role: 'editor' }] });
		expect(await listCloudProjects()).toEqual([{ id: 'a', name: 'A', version: 0, updatedAt: '', ownerId: '', role: 'editor' }]);
		expect(sent[0]).toMatchObject({ url: 'https://cloud.example/api/v1/projects', method: 'GET' });
		expect(sent[0].headers.Authorization).toBe('Bearer tok-1');
		answer = () => json(200, { projects: {} });
		await expect(listCloudProjects()).rejects.toThrow('Réponse serveur invalide (liste de projets).');
		answer = () => new Response('<html>', { status: 403 });
		await expect(listCloudProjects()).rejects.toThrow('Erreur serveur (403).');
	});

	it('is offline without a token or when the request cannot be sent', async () => {
		token = null;
		await expect(listCloudProjects()).rejects.toBeInstanceOf(CloudOfflineError);
		expect(sent).toEqual([]);
		token = 't';
		answer = () => {
			throw new TypeError('network');
		};
		await expect(deleteCloudProject('a')).rejects.toBeInstanceOf(CloudOfflineError);
	});

	it('writes versions with If-Match and reads conflicts', async () => {
		const doc = makeDoc({ id: 'p/1' });
		answer = () => json(200, {});
		expect(await putCloudProject('p/1', { document: doc, name: 'N' }, 7)).toEqual({ version: 8, updatedAt: '2026-12-17T10:00:00.000Z' });
		expect(sent[0].url).toBe('https://cloud.example/api/v1/projects/p%2F1');
		expect(sent[0].headers['If-Match']).toBe('7');
		expect(sent[0].headers['Content-Type']).toBe('application/json');
		answer = () => json(200, { version: 12, updatedAt: 'u' });
		expect(await putCloudProject('p', { document: doc, name: 'N' }, 7)).toEqual({ version: 12, updatedAt: 'u' });
		answer = () => json(409, { detail: { serverVersion: 9 } });
		await expect(putCloudProject('p', { document: doc, name: 'N' }, 7)).rejects.toMatchObject({ serverVersion: 9 });
		answer = () => json(409, undefined);
		const conflict = await putCloudProject('p', { document: doc, name: 'N' }, 7).catch((e) => e);
		expect(conflict).toBeInstanceOf(CloudVersionConflictError);
		expect(conflict.serverVersion).toBe(7);
		answer = () => json(404, {});
		await expect(deleteCloudProject('p')).resolves.toBeUndefined();
	});

	it('keeps refusing a project once seen multilingual, even after its adaptation is gone', async () => {
		const doc = makeDoc({ id: 'm1' });
		doc.metadata.version = '3.0.0';
		await expect(createCloudProject('m1', 'M', doc)).rejects.toMatchObject({ code: 'UNSUPPORTED_CAPABILITY' });
		const downgraded = { ...doc, metadata: { ...doc.metadata, version: '2.4.0' } };
		await expect(putCloudProject('m1', { document: downgraded, name: 'M' }, 1)).rejects.toMatchObject({ code: 'UNSUPPORTED_CAPABILITY' });
		await expect(putCloudProjectPrivate('m1', downgraded)).rejects.toMatchObject({ code: 'UNSUPPORTED_CAPABILITY' });
		expect(sent).toEqual([]);
	});

	it('reads a project with its id forced and a non-owner\'s stems placed locally', async () => {
		const doc = { ...makeDoc({ id: 'autre' }), audio: { stems: [{ id: 's', filePath: '/x/v.wav' }] } };
		answer = () => json(200, { id: 'p9', role: 'viewer', version: 4, document: doc });
		const project = await getCloudProject('p9', async () => '/data');
		expect(project.document.metadata.id).toBe('p9');
		expect((project.document as unknown as { audio: { stems: { filePath: string }[] } }).audio.stems[0].filePath).toBe('/data/media/stems/p9/v.wav');
		expect(project.version).toBe(4);
	});
});
