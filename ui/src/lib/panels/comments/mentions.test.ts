import { describe, expect, it } from 'vitest';
import {
	commentLengthCounter,
	filterMentionCandidates,
	insertMention,
	mentionedIds,
	mentionQueryAt,
	splitMentions,
	validCommentBody,
	type Member
} from './mentions';
import { openCommentCount, resolvedCommentCount, threadsByState, threadsWithUnreadMentions, type CommentThread } from './threads';

const members: Member[] = [
	{ userId: 'me', name: 'Marc' },
	{ userId: 'j', name: 'Jean' },
	{ userId: 'jp', name: 'Jean-Paul' },
	{ userId: 'e', name: 'Émilie Marchand' },
	{ userId: 'a', name: 'Aminata' },
	{ userId: 'n', name: '' }
];

describe('mention query before the caret', () => {
	it.each([
		['@am', 3, { start: 0, query: 'am' }],
		['Salut @Jean Pa', 14, { start: 6, query: 'Jean Pa' }],
		['vu @', 4, { start: 3, query: '' }],
		['mail@jean', 9, null],
		['@Jean Paul Sartre', 17, null],
		['@ jean', 6, null],
		['@jean\tpaul', 10, null],
		['@jean\npaul', 10, null],
		['sans arobase', 5, null],
		['@am suite', 3, { start: 0, query: 'am' }]
	])('%j with the caret at %d', (text, caret, expected) => {
		expect(mentionQueryAt(text, caret)).toEqual(expected);
	});

	it('"@" and two letters suggest every other member holding them, without case or accents', () => {
		expect(filterMentionCandidates(members, 'an', 'me').map((m) => m.userId)).toEqual(['j', 'jp', 'e']);
		expect(filterMentionCandidates(members, 'ar', 'me').map((m) => m.userId)).toEqual(['e']);
		expect(filterMentionCandidates(members, 'EMI', 'me').map((m) => m.userId)).toEqual(['e']);
		expect(filterMentionCandidates(members, '', 'me').map((m) => m.userId)).toEqual(['j', 'jp', 'e', 'a', 'n']);
	});

	it('inserting replaces the "@" and the query with "@name " and puts the caret after the space', () => {
		expect(insertMention('Vu @je ok', 3, 6, 'Jean-Paul')).toEqual({ text: 'Vu @Jean-Paul  ok', caret: 14 });
	});
});

describe('mentions of a body', () => {
	it('a name followed by a letter is no mention; the longest name wins in display', () => {
		expect(splitMentions('Merci @Jean-Paul !', members)).toEqual([
			{ text: 'Merci ' },
			{ text: '@Jean-Paul', userId: 'jp', name: 'Jean-Paul' },
			{ text: ' !' }
		]);
		expect(splitMentions('@Jeanne et @Jean', members)).toEqual([{ text: '@Jeanne et ' }, { text: '@Jean', userId: 'j', name: 'Jean' }]);
		expect(splitMentions('', members)).toEqual([]);
		expect(splitMentions('<b>@x</b>', [])).toEqual([{ text: '<b>@x</b>' }]);
	});

	it.each([
		['@Jeanne', []],
		['@Jean, @Aminata2 et @Aminata.', ['j', 'a']],
		['@Marc tu vois ?', []],
		['@Jean-Paul', ['jp']],
		['@Émilie Marchand', ['e']],
		['@Jean @Jean', ['j']],
		['@Aminata @Jean', ['a', 'j']]
	])('%j mentions %j (never the current user)', (body, ids) => {
		expect(mentionedIds(body, members, 'me')).toEqual(ids);
	});
});

describe('comment bodies', () => {
	it.each([
		['   ', false],
		['', false],
		[' ok ', true],
		['x'.repeat(4000), true],
		['x'.repeat(4001), false],
		[`  ${'x'.repeat(4000)}  `, true]
	])('%#: valid is %s', (body, valid) => expect(validCommentBody(body)).toBe(valid));

	it('shows the counter from 3,500 characters in French numbers', () => {
		expect(commentLengthCounter(3499)).toBeNull();
		expect(commentLengthCounter(3500)?.replace(/\s/g, ' ')).toBe('3 500 / 4 000');
	});
});

describe('thread lists', () => {
	const t = (phraseId: string, createdAt: string, resolved: boolean, n = 1): CommentThread => ({
		phraseId,
		phraseExcerpt: '',
		resolved,
		createdAt,
		comments: Array.from({ length: n }, (_, i) => ({ commentId: `${phraseId}${i}`, authorId: 'j', authorName: 'Jean', body: 'x', mentions: [], createdAt, editedAt: null }))
	});
	const threads = [t('b', '2026-01-02T00:00:00Z', false), t('a', '2026-01-02T00:00:00Z', false, 3), t('c', '2026-01-03T00:00:00Z', true, 2), t('d', '2026-01-01T00:00:00Z', false)];

	it('orders by newest first, then phrase id, and counts only the thread of the state asked', () => {
		expect(threadsByState(threads, 'open').map((x) => x.phraseId)).toEqual(['a', 'b', 'd']);
		expect(threadsByState(threads, 'resolved').map((x) => x.phraseId)).toEqual(['c']);
		const byPhrase = Object.fromEntries(threads.map((x) => [x.phraseId, x]));
		expect([openCommentCount(byPhrase, 'a'), resolvedCommentCount(byPhrase, 'a'), openCommentCount(byPhrase, 'c'), resolvedCommentCount(byPhrase, 'c'), openCommentCount(byPhrase, 'z')]).toEqual([3, 0, 0, 2, 0]);
	});

	it('the mentions list holds unread mentions and the expanded thread', () => {
		const mentions = [
			{ commentId: 'd0', phraseId: 'd', readAt: null },
			{ commentId: 'b0', phraseId: 'b', readAt: '2026-01-05T00:00:00Z' }
		];
		expect(threadsWithUnreadMentions(threads, mentions, ['c']).map((x) => x.phraseId)).toEqual(['c', 'd']);
	});
});
