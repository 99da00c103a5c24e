import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { editorPorts, setEditorPorts, testing as editorPortsTesting } from '$lib/editor/ports';
import { panelPorts, testing as panelPortsTesting } from '$lib/panels/ports';
import { hasSidePanelTab } from '$lib/panels/sidePanelTabs';
import { fakeActivityFeed, fakeCommentClient } from '$lib/panels/testing/fakes';
import { timelinePorts, testing as timelinePortsTesting } from '$lib/timeline/ports';
import { connectHistoryPanel, plugActivityFeed, plugCommentClient } from './collaborationPanels';

afterEach(() => {
	panelPortsTesting.reset();
	timelinePortsTesting.reset();
	editorPortsTesting.reset();
});

describe('the collaboration panels', () => {
	it('the history tab and the restore are there without any collaboration module; comments are not', () => {
		connectHistoryPanel();
		expect(hasSidePanelTab('history')).toBe(true);
		expect(panelPorts.backups).not.toBeNull();
		expect(hasSidePanelTab('commentaires')).toBe(false);
		expect(panelPorts.comments).toBeNull();
		expect(timelinePorts.comments.counts('p1')).toEqual({ open: 0, resolved: 0 });
	});

	it('a comment client gives the tab, and the list, inspector and band their counts and open-thread request', () => {
		const thread = (phraseId: string, resolved: boolean, n: number) => ({
			phraseId,
			phraseExcerpt: '',
			resolved,
			createdAt: '2026-01-01T00:00:00Z',
			comments: Array.from({ length: n }, (_, i) => ({ commentId: `${phraseId}${i}`, authorId: 'a', authorName: 'A', body: 'x', mentions: [], createdAt: '2026-01-01T00:00:00Z', editedAt: null }))
		});
		const f = fakeCommentClient({
			index: { projectId: 'p', ready: true, byPhrase: { a: thread('a', false, 2), b: thread('b', true, 3) }, mentions: [{ commentId: 'a0', phraseId: 'a', readAt: null }] }
		});
		plugCommentClient(f.client);
		expect(hasSidePanelTab('commentaires')).toBe(true);
		const port = panelPorts.comments!;
		expect([port.ready('p'), port.ready('q')]).toEqual([true, false]);
		expect([port.count('a'), port.count('b'), port.count('c')]).toEqual([{ count: 2, resolved: false }, { count: 3, resolved: true }, null]);
		expect([port.unreadMention('a'), port.unreadMention('b')]).toEqual([true, false]);
		expect([timelinePorts.comments.counts('a'), timelinePorts.comments.counts('b')]).toEqual([
			{ open: 2, resolved: 0 },
			{ open: 0, resolved: 3 }
		]);
		timelinePorts.comments.openThread('b');
		expect(get(f.requestedThread)).toBe('b');
		const told = vi.fn();
		const stop = port.watch(told);
		f.index.update((i) => ({ ...i, mentions: [] }));
		stop();
		expect(told).toHaveBeenCalled();
		expect(port.unreadMention('a')).toBe(false);
	});

	it("the activity's own undo and redo are the editor's session undo", () => {
		const undo = vi.fn();
		const redo = vi.fn();
		setEditorPorts({ collab: { undo, redo } });
		plugActivityFeed(fakeActivityFeed().feed);
		panelPorts.activity!.undo();
		panelPorts.activity!.redo();
		expect([undo.mock.calls.length, redo.mock.calls.length]).toEqual([1, 1]);
		expect(editorPorts.collab.undo).toBe(undo);
	});
});
