// The comment client and the activity feed as the editor's panels receive them from the wiring.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase } from '../document/fixtures/builders';
import { panelPorts } from '../panels/ports';
import { hasSidePanelTab } from '../panels/sidePanelTabs';
import { currentProject } from '../state/projectStores';
import { appendLiveActivity, historyView, testing as activityTesting } from '../cloud/collabActivity';
import { applyCommentEvent, testing as commentsTesting } from '../cloud/collabComments';
import { collabHistory } from '../cloud/collabOps';
import { connectComments } from './commentsWiring';
import { connectActivity } from './activityWiring';
import { notices } from '../shell/notices';

beforeAll(() => {
	connectComments();
	connectActivity();
});
afterEach(() => {
	activityTesting.reset();
	commentsTesting.reset();
	currentProject.set(null);
	collabHistory.setRealtime(false);
	notices.set([]);
});

const rec = (seq: number, o: Record<string, unknown> = {}) => ({ seq, opId: `o${seq}`, authorId: 'bob', entity: 'phrase', action: 'upsert', entityKey: 'a', created: false, at: 1_000 * seq, ...o });

describe('the wiring of comments and activity', () => {
	it('gives the editor its comments tab, the comment client and its French failures', () => {
		expect(hasSidePanelTab('commentaires')).toBe(true);
		const client = panelPorts.commentClient!;
		expect(client.actionError('send-comment', new Error('offline'))).toBe("Hors ligne : impossible d'envoyer le commentaire.");
		applyCommentEvent({ event: 'created', thread: { phraseId: 'a', createdAt: 'T' }, comment: { commentId: 'c', authorId: 'bob', body: 'x', createdAt: 'T' } });
		expect(panelPorts.comments!.count('a')).toEqual({ count: 1, resolved: false });
		client.openThread('a');
		expect(get(client.requestedThread)).toBe('a');
	});

	it('lists the live activity newest first, worded against the open document', () => {
		const doc = makeDoc({ phrases: [phrase({ id: 'a', text: 'Bonjour', startTime: 1, endTime: 2 })] });
		doc.video.source = { ...doc.video.source, fps: 25 } as typeof doc.video.source;
		currentProject.set(doc);
		collabHistory.setRealtime(true);
		appendLiveActivity([
			rec(1, { authorName: 'Bob', data: { id: 'a', text: 'Bonjour', startTime: 1, endTime: 2 }, created: true }),
			rec(2, { authorId: 'ana', authorName: 'Ana', data: { id: 'a', text: 'Bonjour', startTime: 1.4, endTime: 2.4 } })
		]);
		const state = get(panelPorts.activity!.state);
		expect(state.realtime).toBe(true);
		expect(state.entries.map((e) => [e.authorName, e.text, e.kind, e.eligible, e.phraseExists, e.restoreSeq])).toEqual([
			['Ana', 'a décalé la réplique de +10 i', 'shift', true, true, 1],
			['Bob', 'a ajouté la réplique', 'add', false, true, 0]
		]);
		panelPorts.activity!.revert('o2');
		expect(get(panelPorts.activity!.state).pendingRevertOpId).toBeNull();
		expect(get(notices).map((n) => n.message)).toEqual(["Hors ligne : impossible d'annuler cette modification."]);
	});

	it('names an author the records left nameless from the comments, else "Un collaborateur"', () => {
		applyCommentEvent({ event: 'created', thread: { phraseId: 'a', createdAt: 'T' }, comment: { commentId: 'c', authorId: 'bob', authorName: 'Bob', body: 'x', createdAt: 'T' } });
		appendLiveActivity([rec(1), rec(2, { authorId: 'zoe', entityKey: 'b' })]);
		expect(get(panelPorts.activity!.state).entries.map((e) => e.authorName)).toEqual(['Un collaborateur', 'Bob']);
	});

	it('a request to show the activity counts up in the feed', () => {
		const before = get(panelPorts.activity!.state).showRequest;
		historyView.update((v) => ({ view: 'activite', n: v.n + 1 }));
		expect(get(panelPorts.activity!.state).showRequest).toBe(before + 1);
	});
});
