// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ActivityRecord } from './activityGroups';
import {
	LAST_SEEN_KEY,
	activityHistory,
	appendLiveActivity,
	clearPendingRevert,
	fetchActivity,
	fetchStateAt,
	historyView,
	loadActivity,
	loadMoreActivity,
	noteLastSeen,
	onRevertRejected,
	parseActivityRecord,
	requestRevert,
	restoreToPoint,
	revertState,
	showSinceLastVisit,
	sinceLastVisitSummary,
	testing
} from './collabActivity';
import { normaliseSnapshot } from './collabSession';
import { fakeService } from './testing/fakeCollabService';

const OPS = '/api/v1/projects/p1/ops';
let service: ReturnType<typeof fakeService>;
let notices: { message: string; kind: string; ms: number; action?: { label: string; onClick: () => void } }[];
let roomSent: object[];
let roomUp: boolean;
let restored: unknown[];
let storage: Map<string, string>;
let tabs: string[];

beforeEach(() => {
	service = fakeService();
	notices = [];
	roomSent = [];
	roomUp = true;
	restored = [];
	storage = new Map();
	tabs = [];
	testing.setDeps({
		now: () => 1_000,
		sendRoomMessage: (m) => (roomUp ? (roomSent.push(m), true) : false),
		restoreCollabState: (id, state) => void restored.push([id, state]),
		normaliseState: (doc, base) => normaliseSnapshot(doc, base),
		selfUserId: () => 'me',
		notify: (message, kind, ms, action) => void notices.push({ message, kind, ms, action }),
		showTab: (tab) => void tabs.push(tab),
		storage: { get: (k) => storage.get(k) ?? null, set: (k, v) => void storage.set(k, v) }
	});
});
afterEach(() => testing.reset());

const rec = (seq: number, o: Partial<ActivityRecord> = {}): ActivityRecord => ({ seq, opId: `o${seq}`, authorId: 'ana', entity: 'phrase', action: 'upsert', entityKey: `p${seq}`, created: false, at: seq, ...o });
const wire = (seq: number, o: Record<string, unknown> = {}) => ({ seq, opId: `o${seq}`, authorId: 'ana', authorName: 'Ana', entity: 'phrase', action: 'upsert', entityKey: `p${seq}`, createdAt: '2026-12-17T10:00:00Z', ...o });

describe('records as the service sends them', () => {
	it.each([
		['an operation', wire(3), true],
		['an operation without seq', { ...wire(3), seq: '3' }, false],
		['an operation without entity', { ...wire(3), entity: 7 }, false],
		['a gesture summary', { kind: 'gesture', seq: 9, seqFirst: 7, authorId: 'a', gestureId: 'g', breakdown: [{ entity: 'phrase', action: 'upsert', n: 3 }] }, true],
		['a gesture without a valid part', { kind: 'gesture', seq: 9, seqFirst: 7, authorId: 'a', gestureId: 'g', breakdown: [{ entity: 'phrase', n: 3 }] }, false],
		['a gesture without seqFirst', { kind: 'gesture', seq: 9, authorId: 'a', gestureId: 'g', breakdown: [{ entity: 'phrase', action: 'upsert', n: 3 }] }, false]
	])('%s is kept: %s', (_name, raw, kept) => expect(parseActivityRecord(raw) !== null).toBe(kept));

	it("a gesture's count is its own when numeric, else the sum of its parts; its time is the reception's without a date", () => {
		const parts = [
			{ entity: 'role', action: 'delete', n: 1 },
			{ entity: 'phrase', action: 'upsert', created: true, n: 2 },
			{ entity: 7, action: 'x', n: 1 }
		];
		const summed = parseActivityRecord({ kind: 'gesture', seq: 9, seqFirst: 7, authorId: 'a', gestureId: 'g', breakdown: parts })!;
		expect([summed.entity, summed.action, summed.gesture?.count, summed.gesture?.parts.length, summed.at]).toEqual(['role', 'delete', 3, 2, 1_000]);
		expect(parseActivityRecord({ kind: 'gesture', seq: 9, seqFirst: 7, authorId: 'a', gestureId: 'g', count: 12, breakdown: parts })!.gesture?.count).toBe(12);
		expect(parseActivityRecord(wire(1))!.at).toBe(Date.parse('2026-12-17T10:00:00Z'));
	});
});

describe('the REST calls', () => {
	it('asks a page with its limit, cursor and collapse, and reads the next cursor', async () => {
		service.on('GET', OPS, { status: 200, body: { ops: [wire(4), { bad: true }, wire(5)], nextBefore: 4 } });
		const page = await fetchActivity('p1', 10, 50, { collapse: true });
		expect(Object.fromEntries(service.sent[0].url.searchParams)).toEqual({ limit: '50', before: '10', collapse: 'gesture' });
		expect(service.sent[0].authorization).toBe('Bearer tok');
		expect([page.ops.map((r) => r.seq), page.nextBefore]).toEqual([[4, 5], 4]);
		await fetchActivity('p1');
		expect(Object.fromEntries(service.sent[1].url.searchParams)).toEqual({ limit: '50' });
	});

	it.each([
		['no token', () => (service.state.token = null), 'no-auth'],
		['a vault failure', () => (service.state.token = 'throws'), 'no-auth'],
		['no network', () => service.on('GET', OPS, 'offline'), 'offline'],
		['a refusal', () => service.on('GET', OPS, { status: 403, body: {} }), 'http-403'],
		['a body that is not JSON', () => service.on('GET', OPS, { status: 200, raw: '<html>' }), 'malformed']
	])('%s fails with "%s"', async (_name, arrange, code) => {
		arrange();
		await expect(fetchActivity('p1')).rejects.toThrow(code);
	});

	it.each([
		['phrases missing', { roles: [], bookmarks: [], customSigns: [], meta: { name: 'x' } }],
		['no project name', { phrases: [], roles: [], bookmarks: [], customSigns: [], meta: {} }],
		['customSigns not a list', { phrases: [], roles: [], bookmarks: [], customSigns: {}, meta: { name: 'x' } }]
	])('a past state with %s is malformed', async (_name, doc) => {
		service.on('GET', '/api/v1/projects/p1/state-at', { status: 200, body: { doc } });
		await expect(fetchStateAt('p1', 3)).rejects.toThrow('malformed');
	});

	it('a past state is read like a snapshot, against the empty state', async () => {
		const doc = { phrases: [{ id: 'a' }], roles: [], bookmarks: [], customSigns: [], meta: { name: 'Film', author: 3 }, loops: 'no', startTimecodeOffset: 10 };
		service.on('GET', '/api/v1/projects/p1/state-at', { status: 200, body: { doc } });
		const state = await fetchStateAt('p1', 3);
		expect(service.sent[0].url.search).toBe('?seq=3');
		expect([state.phrases, state.meta, state.loops, state.startTimecodeOffset]).toEqual([[{ id: 'a' }], { name: 'Film' }, undefined, 10]);
	});
});

describe('the history store', () => {
	it('the first page merges with live records, and later pages go before the cursor', async () => {
		appendLiveActivity([rec(60), rec(61)]);
		service.on('GET', OPS, (req) =>
			req.url.searchParams.get('before') === '40'
				? { status: 200, body: { ops: [wire(39)], nextBefore: null } }
				: { status: 200, body: { ops: [wire(40), wire(60)], nextBefore: 40 } }
		);
		await loadActivity('p1');
		let h = get(activityHistory);
		expect([h.ops.map((r) => r.seq), h.ops[1].authorName, h.hasMore, h.projectId, h.loading]).toEqual([[40, 60, 61], 'Ana', true, 'p1', false]);
		await loadActivity('p1');
		expect(service.sent).toHaveLength(1);
		await loadMoreActivity();
		h = get(activityHistory);
		expect([h.ops.map((r) => r.seq), h.hasMore, testing.cursor()]).toEqual([[39, 40, 60, 61], false, null]);
		await loadMoreActivity();
		expect(service.sent).toHaveLength(2);
	});

	it('a failure is kept as the error; another project starts afresh and drops what the first one answers late', async () => {
		service.on('GET', OPS, { status: 500 });
		await loadActivity('p1');
		expect(get(activityHistory).error).toBe('http-500');
		let release: () => void = () => {};
		const gate = new Promise<void>((r) => (release = r));
		service.on('GET', OPS, async () => (await gate, { status: 200, body: { ops: [wire(1)], nextBefore: null } }));
		service.on('GET', '/api/v1/projects/p2/ops', { status: 200, body: { ops: [wire(7)], nextBefore: null } });
		const first = loadActivity('p1');
		await vi.waitFor(() => expect(service.sent).toHaveLength(2));
		await loadActivity('p2');
		release();
		await first;
		const h = get(activityHistory);
		expect([h.projectId, h.ops.map((r) => r.seq), h.error]).toEqual(['p2', [7], null]);
	});

	it('live records past the cap keep the last 500, widened back so a gesture stays whole', () => {
		appendLiveActivity([1, 2, 3].map((seq) => rec(seq, { gestureId: 'g' })));
		appendLiveActivity(Array.from({ length: 497 }, (_, i) => rec(i + 4)));
		expect([get(activityHistory).ops.length, get(activityHistory).hasMore]).toEqual([500, false]);
		appendLiveActivity([rec(501)]);
		let h = get(activityHistory);
		expect([h.ops.length, h.ops[0].seq, h.hasMore, testing.cursor()]).toEqual([501, 1, true, 1]);
		appendLiveActivity([rec(502), rec(503)]);
		h = get(activityHistory);
		expect([h.ops.length, h.ops[0].seq, testing.cursor()]).toEqual([500, 4, 4]);
		// Out of order: merged, then cut the same way.
		appendLiveActivity([rec(2), rec(504)]);
		h = get(activityHistory);
		expect([h.ops.length, h.ops[0].seq, h.ops[h.ops.length - 1].seq]).toEqual([500, 5, 504]);
	});
});

describe('revert', () => {
	const REFUSALS: [string, string][] = [
		['entity_changed_since', "Impossible d'annuler : cet élément a été modifié depuis par quelqu'un d'autre."],
		['not_owner', "Seul le propriétaire peut annuler une modification de l'activité."],
		['op_not_found', "Cette modification n'existe plus dans l'activité."],
		['no_inverse_available', 'Cette modification ne peut plus être annulée.'],
		['unknown', "Impossible d'annuler cette modification. Réessayez."]
	];

	it('sends one request at a time', () => {
		requestRevert('o1');
		requestRevert('o2');
		expect(roomSent).toEqual([{ type: 'revert_op', opId: 'o1' }]);
		expect(get(revertState).pendingRevertOpId).toBe('o1');
	});

	it.each(REFUSALS)('"%s" is told as a warning, also after a foreign batch cleared the request', (reason, text) => {
		for (const foreignBatch of [false, true]) {
			notices = [];
			requestRevert('o1');
			if (foreignBatch) clearPendingRevert();
			onRevertRejected('o1', reason);
			expect(notices.map((n) => [n.message, n.kind, n.ms])).toEqual([[text, 'warn', 5000]]);
			expect(get(revertState).pendingRevertOpId).toBeNull();
		}
	});

	it("another operation's refusal, or one told twice, changes nothing", () => {
		requestRevert('o1');
		onRevertRejected('o9', 'not_owner');
		expect(get(revertState).pendingRevertOpId).toBe('o1');
		onRevertRejected('o1', 'not_owner');
		onRevertRejected('o1', 'not_owner');
		expect(notices).toHaveLength(1);
	});

	it('a request the room cannot take is cleared and said offline', () => {
		roomUp = false;
		requestRevert('o1');
		expect([get(revertState).pendingRevertOpId, notices.map((n) => n.message)]).toEqual([null, ["Hors ligne : impossible d'annuler cette modification."]]);
		roomUp = true;
		requestRevert('o2');
		expect(roomSent).toEqual([{ type: 'revert_op', opId: 'o2' }]);
	});
});

describe('restore', () => {
	const STATE_AT = '/api/v1/projects/p1/state-at';
	const doc = { phrases: [], roles: [], bookmarks: [], customSigns: [], meta: { name: 'Film' } };

	it('sends the past state through the live session, one restore at a time', async () => {
		service.on('GET', STATE_AT, { status: 200, body: { doc } });
		const first = restoreToPoint('p1', 4);
		expect(get(revertState).restoring).toBe(true);
		await restoreToPoint('p1', 5);
		await first;
		expect([service.sent.length, restored.length, (restored[0] as [string, { meta: unknown }])[1].meta, get(revertState).restoring]).toEqual([1, 1, { name: 'Film' }, false]);
	});

	it.each([
		[{ status: 409 }, "Impossible de restaurer ce point : l'historique ne remonte pas assez loin."],
		[{ status: 400 }, "Ce point de restauration n'existe plus."],
		[{ status: 403 }, 'Vos droits ne permettent pas de restaurer ce point.'],
		['offline' as const, 'Hors ligne : impossible de restaurer ce point.'],
		[{ status: 200, body: { doc: {} } }, 'Impossible de restaurer ce point. Réessayez.']
	])('a failure %o warns "%s"', async (answer, text) => {
		service.on('GET', STATE_AT, answer);
		await restoreToPoint('p1', 4);
		expect([notices.map((n) => [n.message, n.ms]), restored]).toEqual([[[text, 6000]], []]);
	});
});

describe('the last visit', () => {
	const seen = () => JSON.parse(storage.get(LAST_SEEN_KEY) ?? '{}');

	it('keeps the highest finite seq per project; an unreadable value reads as none', () => {
		storage.set(LAST_SEEN_KEY, 'not json');
		noteLastSeen('p1', 5);
		noteLastSeen('p1', 3);
		noteLastSeen('p1', Number.NaN);
		noteLastSeen('p2', 1);
		expect(seen()).toEqual({ p1: 5, p2: 1 });
	});

	it('storage that cannot be reached is neither read nor written', async () => {
		testing.setDeps({
			storage: {
				get: () => {
					throw new Error('denied');
				},
				set: vi.fn()
			}
		});
		noteLastSeen('p1', 5);
		await showSinceLastVisit('p1', 9);
		expect([service.sent.length, notices.length]).toEqual([0, 0]);
	});

	it.each([
		['nothing stored: remembered, nothing shown', null, 9, 0],
		['nothing new', 9, 9, 0],
		['newer work', 5, 9, 1]
	])('%s', async (_name, stored, seq, fetched) => {
		if (stored !== null) storage.set(LAST_SEEN_KEY, JSON.stringify({ p1: stored }));
		service.on('GET', OPS, { status: 200, body: { ops: [wire(8)], nextBefore: null } });
		await showSinceLastVisit('p1', seq);
		expect([service.sent.length, seen().p1]).toEqual([fetched, 9]);
	});

	it('60 foreign changes since the last visit add " (et plus)"; the action shows the activity', async () => {
		storage.set(LAST_SEEN_KEY, JSON.stringify({ p1: 10 }));
		service.on('GET', OPS, { status: 200, body: { ops: Array.from({ length: 50 }, (_, i) => wire(21 + i)), nextBefore: 21 } });
		await showSinceLastVisit('p1', 70);
		expect(service.sent[0].url.searchParams.has('collapse')).toBe(false);
		expect(notices.map((n) => [n.message, n.kind, n.ms, n.action?.label])).toEqual([
			['Depuis votre dernière visite : Ana a modifié 50 répliques (et plus).', 'info', 10000, "Voir l'activité"]
		]);
		notices[0].action!.onClick();
		expect([tabs, get(historyView).view]).toEqual([['history'], 'activite']);
	});

	it("the signed-in user's own changes never appear; only others' leave a notice", async () => {
		storage.set(LAST_SEEN_KEY, JSON.stringify({ p1: 10 }));
		service.on('GET', OPS, { status: 200, body: { ops: [wire(11, { authorId: 'me' }), wire(12, { authorId: 'me' })], nextBefore: null } });
		await showSinceLastVisit('p1', 12);
		expect(notices).toEqual([]);
	});

	it.each([
		[[rec(1, { authorName: 'Ana' }), rec(2, { entity: 'role' }), rec(3, { entity: 'role' })], 'Ana a modifié 1 réplique et 2 rôles'],
		[[rec(1, { entity: 'meta' }), rec(2, { entity: 'loop' }), rec(3, { entity: 'rezeruShift' }), rec(4, { entity: 'sign' })], 'Un collaborateur a modifié les réglages du projet, le décalage de la bande rythmo et 1 signe'],
		[[rec(1, { authorId: 'bob', authorName: 'Bob', entity: 'bookmark' }), rec(2, { authorName: 'Ana' }), rec(3, { authorId: 'bob' })], 'Bob a modifié 1 repère et 1 réplique, Ana a modifié 1 réplique'],
		[[rec(1, { authorId: 'me' })], null]
	])('summary %#', (records, text) => expect(sinceLastVisitSummary(records, 'me')).toBe(text));
});
