import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { Loop, ProjectDocument } from '../document/types';
import { clearMocks, mockCalls, mockIPC, type MockArgs } from '../testing/ipc-mock';
import type { CaptureSurface } from '../export/engine/tiles';
import { testing as cloudClientTesting } from './cloudClient';
import {
	ALREADY_PUBLISHING,
	cancelPublication,
	EXPORT_RUNNING,
	NOTHING_RENDERED,
	PUBLICATION_CANCELLED,
	publicationProgress,
	publishExistingFile,
	publishRendered,
	testing
} from './publication';
import {
	LOOP_GONE,
	normaliseScope,
	scopeExportOptions,
	scopeFromExport,
	scopeLabel,
	scopesEqual,
	shareErrorMessage,
	listSharesForProject,
	createShare,
	type Share,
	type ShareScope
} from './shares';

const BASE = 'https://cloud.example';
const loop = (id: string, label: string, autoNumber: number): Loop =>
	({ id, label, startTime: 1, endTime: 3, startTC: '', endTC: '', roleIds: [], autoNumber }) as Loop;

function doc(): ProjectDocument {
	const d = makeDoc({ id: 'p1', loops: [loop('l1', '  Scène 2 ', 1), loop('l2', ' ', 7)], totalDuration: 120 });
	d.metadata.name = 'Film';
	d.video.source = { path: '/films/film.mp4', filename: 'film.mp4', duration: 120, fps: 25, dimensions: { width: 640, height: 360 } };
	return d;
}

const share = (over: Partial<Share> = {}): Share => ({
	id: 'sh1',
	projectId: 'p1',
	token: 't',
	url: 'https://velmaris.example/s/abc',
	expiresAt: null,
	hasPassword: false,
	scope: { kind: 'whole' },
	label: null,
	createdAt: null,
	...over
});

describe('scopes', () => {
	it.each([
		[{ kind: 'loop', loopId: 'l1' }, { kind: 'loop', loopId: 'l1' }],
		[{ kind: 'loop', loopId: '' }, { kind: 'whole' }],
		[{ kind: 'range', startSec: 2, endSec: 5 }, { kind: 'range', startSec: 2, endSec: 5 }],
		[{ kind: 'range', startSec: 5, endSec: 5 }, { kind: 'whole' }],
		[{ kind: 'range', startSec: -1, endSec: 5 }, { kind: 'whole' }],
		[{ kind: 'range', startSec: 1, endSec: Infinity }, { kind: 'whole' }],
		['whole', { kind: 'whole' }]
	])('a received scope %j reads %j', (raw, expected) => {
		expect(normaliseScope(raw)).toEqual(expected);
	});

	it.each([
		[{ kind: 'whole' }, { kind: 'whole' }, true],
		[{ kind: 'loop', loopId: 'a' }, { kind: 'loop', loopId: 'b' }, false],
		[{ kind: 'range', startSec: 1, endSec: 2 }, { kind: 'range', startSec: 1.009, endSec: 1.995 }, true],
		[{ kind: 'range', startSec: 1, endSec: 2 }, { kind: 'range', startSec: 1.02, endSec: 2 }, false],
		[{ kind: 'whole' }, { kind: 'loop', loopId: 'a' }, false]
	] as [ShareScope, ShareScope, boolean][])('%j equals %j: %s', (a, b, eq) => {
		expect(scopesEqual(a, b)).toBe(eq);
	});

	it.each([
		[{ exportMode: 'loops', selectedLoopIds: ['l1'] }, { kind: 'loop', loopId: 'l1' }],
		[{ exportMode: 'loops', selectedLoopIds: ['gone'], inPoint: 0, outPoint: 120 }, { kind: 'whole' }],
		[{ exportMode: 'range' }, { kind: 'whole' }],
		[{ exportMode: 'range', inPoint: 0.05, outPoint: 119.95 }, { kind: 'whole' }],
		[{ exportMode: 'range', inPoint: 0.06, outPoint: 119.95 }, { kind: 'range', startSec: 0.06, endSec: 119.95 }],
		[{ exportMode: 'range', inPoint: 0, outPoint: 119.9 }, { kind: 'range', startSec: 0, endSec: 119.9 }]
	])('an export %j is the scope %j', (options, expected) => {
		expect(scopeFromExport(options, doc())).toEqual(expected);
	});

	it.each([
		[{ kind: 'whole' }, null, 'Bande entière'],
		[{ kind: 'loop', loopId: 'l1' }, null, 'Boucle : Scène 2'],
		[{ kind: 'loop', loopId: 'l2' }, null, 'Boucle 7'],
		[{ kind: 'loop', loopId: 'gone' }, 'Ancien nom', 'Ancien nom'],
		[{ kind: 'loop', loopId: 'gone' }, null, 'Boucle supprimée'],
		[{ kind: 'range', startSec: 1, endSec: 2.5 }, null, 'Plage 00:00:01:00 - 00:00:02:13']
	] as [ShareScope, string | null, string][])('%j is labelled "%s"', (scope, fallback, label) => {
		expect(scopeLabel(scope, doc(), fallback)).toBe(label);
	});

	it('export options clamp a range and refuse a deleted loop', () => {
		expect(scopeExportOptions({ kind: 'range', startSec: 100, endSec: 500 }, doc())).toEqual({ exportMode: 'range', selectedLoopIds: [], inPoint: 100, outPoint: 120 });
		expect(scopeExportOptions({ kind: 'loop', loopId: 'l2' }, doc())).toEqual({ exportMode: 'loops', selectedLoopIds: ['l2'] });
		expect(() => scopeExportOptions({ kind: 'loop', loopId: 'gone' }, doc())).toThrow(LOOP_GONE);
	});
});

let answers: (method: string, url: string, body: unknown) => Response;
const sent: { method: string; url: string; headers: Record<string, string>; body: unknown }[] = [];
let commands: (cmd: string, args: MockArgs) => unknown;
const json = (status: number, body: unknown) => new Response(body === undefined ? null : JSON.stringify(body), { status });

beforeEach(() => {
	sent.length = 0;
	answers = (method) => (method === 'POST' ? json(201, share({ id: 'new1', url: 'https://velmaris.example/s/new' })) : json(204, undefined));
	commands = (cmd) => (cmd === 'extract_video_frames' ? [{ path: '/tmp/poster.jpg' }] : null);
	cloudClientTesting.setDeps({
		fetch: async (url, init) => {
			const body = init.body ? JSON.parse(init.body) : undefined;
			sent.push({ method: init.method, url, headers: init.headers, body });
			return answers(init.method, url, body);
		},
		tokenStrict: async () => 'tok',
		baseUrl: () => BASE
	});
	mockIPC((cmd, args) => commands(cmd, args));
});
afterEach(() => {
	testing.reset();
	clearMocks();
	vi.restoreAllMocks();
});

describe('shares on the service', () => {
	it.each([
		[401, 'Session expirée. Reconnectez-vous.'],
		[403, 'Accès refusé.'],
		[404, 'Lien de présentation introuvable.'],
		[429, 'Trop de tentatives. Réessayez dans un moment.'],
		[502, 'Le serveur est indisponible. Réessayez plus tard.'],
		[400, 'Requête invalide.']
	])('status %i reads "%s"', async (code, text) => {
		expect(shareErrorMessage(code)).toBe(text);
		answers = () => json(code, { code: 'X' });
		await expect(createShare({ projectId: 'p1', password: null, scope: { kind: 'whole' }, label: 'Bande entière' })).rejects.toThrow(text);
	});

	it('lists a project’s shares with their scopes normalised and sends JSON with the token', async () => {
		answers = () => json(200, [share(), share({ id: 'sh2', projectId: 'p2' }), share({ id: 'sh3', scope: { kind: 'range', startSec: 3, endSec: 1 } as never })]);
		const list = await listSharesForProject('p1');
		expect(list.map((s) => [s.id, s.scope.kind])).toEqual([
			['sh1', 'whole'],
			['sh3', 'whole']
		]);
		expect(sent[0]).toMatchObject({ method: 'GET', url: `${BASE}/api/v1/shares`, headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' } });
	});
});

function renderer(o: { onRun?: () => void; files?: { path: string }[] } = {}) {
	const runs: Record<string, unknown>[] = [];
	const folders: string[] = [];
	const busy: boolean[] = [];
	testing.setDeps({
		runVideoExport: async (opts) => {
			runs.push(opts as unknown as Record<string, unknown>);
			opts.onProgress?.(5, 10, 1, 1, {} as never);
			o.onRun?.();
			return { files: o.files ?? [{ path: '/tmp/velmaris-share-p1-1000/film.mp4' }] };
		},
		tempDir: async () => '/tmp/',
		now: () => 1000,
		makeFolderExclusive: async (p) => void folders.push(p),
		setPublicationBusy: (b) => void busy.push(b)
	});
	return { runs, folders, busy };
}

const surface = {} as CaptureSurface;
const uploads = () => mockCalls().filter((c) => c.cmd === 'upload_share_video').map((c) => c.args);

describe('publishing a presentation link', () => {
	it('renders a new link into its own folder, creates the share, uploads with a poster and cleans up', async () => {
		const r = renderer();
		const done = vi.fn();
		await publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'loop', loopId: 'l1' }, password: 'secret' }, done);
		expect(r.folders).toEqual(['/tmp/velmaris-share-p1-1000']);
		expect(r.runs[0]).toMatchObject({ exportMode: 'loops', selectedLoopIds: ['l1'], loopPreRollSec: 0, loopPostRollSec: 0, outputFolderOverride: '/tmp/velmaris-share-p1-1000', fps: 60, quality: 'high', format: '16:9' });
		expect(sent.find((s) => s.method === 'POST')?.body).toEqual({ projectId: 'p1', password: 'secret', scope: { kind: 'loop', loopId: 'l1' }, label: 'Boucle : Scène 2' });
		expect(uploads()).toEqual([
			{ shareId: 'new1', videoPath: '/tmp/velmaris-share-p1-1000/film.mp4', posterPath: '/tmp/poster.jpg', title: 'Film · Boucle : Scène 2', bearerToken: 'tok', baseUrl: BASE }
		]);
		expect(get(publicationProgress)).toMatchObject({ phase: 'done', progress: 1, url: 'https://velmaris.example/s/new', completedCount: 1 });
		expect(mockCalls().filter((c) => c.cmd === 'cleanup_chunk_dir').map((c) => c.args)).toEqual([{ dir: '/tmp/velmaris-share-p1-1000' }]);
		expect(r.busy).toEqual([true, false]);
		expect(done).toHaveBeenCalledTimes(1);
	});

	it('republishing keeps the share and its address, takes its scope, and creates nothing', async () => {
		const r = renderer();
		await publishRendered(doc(), surface, { mode: 'republish', share: share({ scope: { kind: 'range', startSec: 10, endSec: 20 } }) });
		expect(sent.some((s) => s.method === 'POST')).toBe(false);
		expect(r.runs[0]).toMatchObject({ exportMode: 'range', inPoint: 10, outPoint: 20 });
		expect(uploads()[0]).toMatchObject({ shareId: 'sh1', title: 'Film · Plage 00:00:10:00 - 00:00:20:00' });
		expect(get(publicationProgress)).toMatchObject({ phase: 'done', url: 'https://velmaris.example/s/abc' });
	});

	it('a cancel once the share exists ends "Publication annulée." and deletes that share, a republished one stays', async () => {
		commands = (cmd) => {
			if (cmd === 'extract_video_frames') {
				cancelPublication();
				return [{ path: '/tmp/poster.jpg' }];
			}
			return null;
		};
		renderer();
		await publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'whole' }, password: null });
		expect(get(publicationProgress)).toMatchObject({ phase: 'error', error: PUBLICATION_CANCELLED, cancelled: true });
		expect(uploads()).toEqual([]);
		expect(sent.filter((s) => s.method === 'DELETE').map((s) => s.url)).toEqual([`${BASE}/api/v1/shares/new1`]);

		sent.length = 0;
		await publishRendered(doc(), surface, { mode: 'republish', share: share() });
		expect(get(publicationProgress)).toMatchObject({ phase: 'error', cancelled: true });
		expect(sent.filter((s) => s.method === 'DELETE')).toEqual([]);
	});

	it('a cancel after the render stops before the share is created', async () => {
		renderer({ onRun: () => cancelPublication() });
		await publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'whole' }, password: null });
		expect(get(publicationProgress)).toMatchObject({ phase: 'error', error: PUBLICATION_CANCELLED });
		expect(sent).toEqual([]);
	});

	it('a cancel during the upload is not offered: the link is published', async () => {
		commands = (cmd) => {
			if (cmd === 'upload_share_video') {
				expect(get(publicationProgress).phase).toBe('upload');
				cancelPublication();
			}
			return cmd === 'extract_video_frames' ? [] : null;
		};
		await publishExistingFile(doc(), '/exports/film.mp4', { mode: 'new', scope: { kind: 'whole' }, password: null });
		expect(get(publicationProgress)).toMatchObject({ phase: 'done' });
		expect(uploads()[0]).toMatchObject({ videoPath: '/exports/film.mp4', posterPath: null, title: 'Film' });
		expect(mockCalls().some((c) => c.cmd === 'cleanup_chunk_dir')).toBe(false);
	});

	it.each([
		['no rendered file', { files: [] }, NOTHING_RENDERED],
		['a deleted loop', {}, LOOP_GONE]
	])('fails with %s', async (_l, o, message) => {
		renderer(o);
		const scope: ShareScope = message === LOOP_GONE ? { kind: 'loop', loopId: 'gone' } : { kind: 'whole' };
		await publishRendered(doc(), surface, { mode: 'republish', share: share({ scope }) });
		expect(get(publicationProgress)).toMatchObject({ phase: 'error', error: message, cancelled: false });
	});

	it('a working folder already there fails the job', async () => {
		renderer();
		testing.setDeps({ makeFolderExclusive: () => Promise.reject(new Error('create folder: File exists')) });
		await publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'whole' }, password: null });
		expect(get(publicationProgress)).toMatchObject({ phase: 'error', error: 'create folder: File exists' });
		expect(mockCalls().some((c) => c.cmd === 'cleanup_chunk_dir')).toBe(false);
	});

	it.each([
		['a video export runs', true, EXPORT_RUNNING],
		['another publication runs', false, ALREADY_PUBLISHING]
	])('refuses while %s, calling onDone first', async (_l, exporting, message) => {
		let release: () => void = () => {};
		renderer();
		testing.setDeps({ videoExportRunning: () => exporting });
		if (!exporting) {
			testing.setDeps({ runVideoExport: () => new Promise((r) => (release = () => r({ files: [{ path: '/x.mp4' }] }))) });
			void publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'whole' }, password: null });
		}
		const done = vi.fn();
		await expect(publishRendered(doc(), surface, { mode: 'new', scope: { kind: 'whole' }, password: null }, done)).rejects.toThrow(message);
		expect(done).toHaveBeenCalledTimes(1);
		release();
	});
});
