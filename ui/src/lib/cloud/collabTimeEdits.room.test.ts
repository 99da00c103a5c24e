// @vitest-environment node
// Every edit that changes a phrase's time, made with the project store's own edit functions by
// one member, through the loopback room of tests/fakes/cloud_room.js: both members' documents
// end equal to the service's, phrase and segments together.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc, phrase, seg } from '../document/fixtures/builders';
import { checkPhraseContent } from '../document/checks';
import type { Phrase, ProjectDocument } from '../document/types';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

interface Fake {
	origin: string;
	addUser(token: string, user: { userId: string; name: string }): void;
	seedProject(id: string, doc: ProjectDocument, owner: { userId: string; name: string }, members?: { user: { userId: string; name: string }; role: string }[]): unknown;
	userOf(token: string): { userId: string; name: string };
	roomState(id: string): { phrases: Phrase[] };
	close(): Promise<void>;
}

type Modules = {
	session: typeof import('./collabSession');
	room: typeof import('./collabRoom');
	sync: typeof import('./cloudSync');
	client: typeof import('./cloudClient');
	ops: typeof import('./collabOps');
	store: typeof import('../state/project');
	timeOps: typeof import('../state/phraseTimeOps');
	clipboard: typeof import('../state/phraseClipboardOps');
	shift: typeof import('../state/timeShiftOps');
	ports: typeof import('../state/ports');
	inspector: typeof import('../panels/inspector/editSession');
};

interface Member {
	m: Modules;
}

const until = (probe: () => void) => vi.waitFor(probe, { timeout: 20_000, interval: 20 });
const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom } = (await import(/* @vite-ignore */ FAKE_URL)) as {
	startCloudRoom(options: { WebSocketServer: typeof WebSocketServer }): Promise<Fake>;
};

function seedDoc(): ProjectDocument {
	const doc = makeDoc({
		id: 'proj-1',
		phrases: [
			phrase({ id: 'p1', startTime: 2, endTime: 4, segments: [seg('Bonjour ', 2, 3), seg('à tous.', 3, 4)] }),
			phrase({ id: 'p2', startTime: 6, endTime: 7, text: 'Salut.' })
		]
	});
	doc.timeline.totalDuration = 60;
	return doc;
}

let fake: Fake;
let members: Member[] = [];
let closers: (() => void)[] = [];

async function member(token: string, userId: string, role: 'owner' | 'editor'): Promise<Member> {
	vi.resetModules();
	const m: Modules = {
		session: await import('./collabSession'),
		room: await import('./collabRoom'),
		sync: await import('./cloudSync'),
		client: await import('./cloudClient'),
		ops: await import('./collabOps'),
		store: await import('../state/project'),
		timeOps: await import('../state/phraseTimeOps'),
		clipboard: await import('../state/phraseClipboardOps'),
		shift: await import('../state/timeShiftOps'),
		ports: await import('../state/ports'),
		inspector: await import('../panels/inspector/editSession')
	};
	m.client.testing.setDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => fake.origin, fetch: (url, init) => fetch(url, init) });
	m.room.setRoomSocketFactory((url, protocols) => new WebSocket(url, protocols) as unknown as globalThis.WebSocket);
	m.room.setRoomHandlers({ selfUserId: () => userId });
	m.sync.testing.setDeps({ liveSessionFor: (id) => m.session.isLiveFor(id), now: () => Date.now() } as Parameters<typeof m.sync.testing.setDeps>[0]);
	m.sync.markCloud('proj-1', role);
	m.sync.setCollabRole(role, true);
	let provider: import('./collabSession').ShiftProvider | null = null;
	m.ports.setStorePorts({
		collaboration: {
			isReadOnly: () => m.sync.isReadOnly(),
			isCloudProject: (id) => m.sync.isCloud(id),
			setMultilingual: () => {},
			realtimeShiftHandler: (id, fps, rebase) => (provider ? provider(id, fps, rebase) : null)
		}
	});
	m.store.loadProject(structuredClone(seedDoc()));
	m.session.testing.setDeps({
		project: { subscribe: (run) => m.store.currentProject.subscribe(run), get: () => get(m.store.currentProject), set: (doc) => m.store.currentProject.set(doc) },
		notify: () => {},
		selfUserId: () => userId,
		registerShiftProvider: (p) => (provider = p)
	});
	m.room.joinRoom('proj-1');
	m.session.startCollabSync('proj-1');
	closers.push(m.room.roomState.subscribe((r) => r.status === 'connected' && m.session.startCollabSync('proj-1')));
	const who = { m };
	members.push(who);
	return who;
}

beforeEach(async () => {
	fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('tok-a', { userId: 'ua', name: 'Ana' });
	fake.addUser('tok-b', { userId: 'ub', name: 'Bruno' });
	fake.seedProject('proj-1', seedDoc(), fake.userOf('tok-a'), [{ user: fake.userOf('tok-b'), role: 'editor' }]);
	members = [];
	closers = [];
});

afterEach(async () => {
	for (const close of closers) close();
	for (const { m } of members) {
		m.session.stopCollabSync();
		m.room.leaveRoom();
		m.store.unloadProject();
	}
	await fake.close();
});

const shared = (p: Phrase) => {
	const { isSelected: _s, ...rest } = p as Phrase & { isSelected?: boolean };
	return rest;
};
const byId = (list: Phrase[]) => [...list].map(shared).sort((a, b) => a.id.localeCompare(b.id));
const docOf = (who: Member) => get(who.m.store.currentProject)!;
const p1Of = (who: Member) => docOf(who).phrases.find((p) => p.id === 'p1')!;

async function pair(): Promise<[Member, Member]> {
	const ana = await member('tok-a', 'ua', 'owner');
	const bruno = await member('tok-b', 'ub', 'editor');
	await until(() => expect(ana.m.session.testing.live() && bruno.m.session.testing.live()).toBe(true));
	return [ana, bruno];
}

async function settled(ana: Member, bruno: Member): Promise<void> {
	await until(() => {
		ana.m.session.testing.capture();
		bruno.m.session.testing.capture();
		expect(ana.m.session.testing.pending()).toEqual([]);
		expect(bruno.m.session.testing.pending()).toEqual([]);
		const service = byId(fake.roomState('proj-1').phrases);
		expect(byId(docOf(ana).phrases)).toEqual(service);
		expect(byId(docOf(bruno).phrases)).toEqual(service);
	});
	for (const p of fake.roomState('proj-1').phrases) expect(() => checkPhraseContent(p as never)).not.toThrow();
}

type Edit = { name: string; run(bruno: Member, ana: Member): void | Promise<void>; p1Start?: number };

const EDITS: Edit[] = [
	{
		name: 'the inspector\'s "Entrée" one second later',
		p1Start: 3,
		run: ({ m }) => {
			const edit = new m.inspector.PhraseEditSession();
			edit.load(p1Of({ m }));
			edit.setTimecodes('00:00:03:00', edit.endTC);
			edit.flush();
		}
	},
	{ name: 'a band drag of one phrase', p1Start: 3, run: ({ m }) => void m.timeOps.updatePhrase('p1', { id: 'p1', startTime: 3, endTime: 5 } as Partial<Phrase>) },
	{
		name: 'a band drag of two phrases',
		p1Start: 2.5,
		run: ({ m }) =>
			void m.timeOps.updateMultiplePhrases([
				{ id: 'p1', startTime: 2.5, endTime: 4.5 },
				{ id: 'p2', startTime: 6.5, endTime: 7.5 }
			])
	},
	{ name: 'a nudge of the selection', p1Start: 2.5, run: ({ m }) => void m.timeOps.nudgeSelection(0.5, { phraseIds: ['p1'] }) },
	{ name: 'a move by the keyboard', p1Start: 3, run: ({ m }) => void m.timeOps.movePhrase('p1', 1) },
	{ name: 'a resize of the start', p1Start: 2.5, run: ({ m }) => void m.timeOps.resizePhraseStart('p1', 0.5) },
	{
		name: 'a shift of the whole band',
		p1Start: 3,
		run: ({ m }) => {
			expect(m.shift.beginRezeruShift()).not.toBeNull();
			m.shift.setRezeruShiftOffset(1);
			expect(m.shift.commitRezeruShift()).toBe(true);
		}
	},
	{
		name: 'a paste of a copied phrase',
		run: ({ m }) => {
			expect(m.clipboard.copyPhrase('p1')).toBe(true);
			expect(m.clipboard.pastePhrase(10)).not.toBeNull();
		}
	},
	{
		name: "a move during the other member's shift preview",
		p1Start: 4,
		run: async (bruno, ana) => {
			expect(ana.m.shift.beginRezeruShift()).not.toBeNull();
			ana.m.shift.setRezeruShiftOffset(1);
			bruno.m.timeOps.movePhrase('p1', 1);
			await until(() => expect(fake.roomState('proj-1').phrases.find((p) => p.id === 'p1')!.startTime).toBe(3));
			await until(() => expect(p1Of(ana).startTime).toBe(4));
			expect(ana.m.shift.commitRezeruShift()).toBe(true);
		}
	}
];

describe('an edit of time reaches the other member whole', () => {
	it.each(EDITS)('$name', async (edit) => {
		const [ana, bruno] = await pair();
		await edit.run(bruno, ana);
		await settled(ana, bruno);
		if (edit.p1Start !== undefined) expect(p1Of(ana).startTime).toBeCloseTo(edit.p1Start, 6);
		// The receiver's next text edit keeps the moved time on the service.
		const before = fake.roomState('proj-1').phrases.find((p) => p.id === 'p1')!.startTime;
		ana.m.timeOps.updatePhrase('p1', { segments: p1Of(ana).segments.map((s, i) => (i === 0 ? { ...s, text: 'Bonsoir ' } : s)) });
		await until(() => expect(fake.roomState('proj-1').phrases.find((p) => p.id === 'p1')!.segments[0].text).toBe('Bonsoir '));
		await settled(ana, bruno);
		expect(fake.roomState('proj-1').phrases.find((p) => p.id === 'p1')!.startTime).toBe(before);
	});
});
