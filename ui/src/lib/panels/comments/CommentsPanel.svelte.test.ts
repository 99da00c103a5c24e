import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { readable } from 'svelte/store';
import { makeDoc, phrase } from '../../document/fixtures/builders';
import { setStorePorts } from '../../state/ports';
import { doc, open } from '../../state/testing';
import { get } from 'svelte/store';
import { playheadTime } from '../../state/projectStore';
import { fakeCommentClient } from '../testing/fakes';
import { mountPanel, settle, type MountedPanel } from '../testing/mountPanel';
import { setPanelPorts, testing as panelPortsTesting, type CommentIndex } from '../ports';
import { testing as membersTesting } from './members';
import type { Comment, CommentThread } from './threads';
import CommentsPanel from './CommentsPanel.svelte';
import ThreadView from './ThreadView.svelte';

let panel: MountedPanel | null = null;
let host: HTMLElement;

function render(component: typeof CommentsPanel | typeof ThreadView, props: { phraseId?: string; excerpt?: string } = {}) {
	panel = mountPanel(component as typeof ThreadView, props as { phraseId: string });
	host = panel.host;
}
const buttons = () => panel!.buttons();
const button = (name: string) => panel!.button(name);
const text = () => panel!.text();
function type(value: string, caret = value.length) {
	const field = host.querySelector('textarea') as HTMLTextAreaElement;
	field.value = value;
	field.setSelectionRange(caret, caret);
	field.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
	return field;
}
const key = (k: string, extra: KeyboardEventInit = {}) => {
	host.querySelector('textarea')!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
	flushSync();
};
const suggestions = () => [...host.querySelectorAll('[role="listbox"][aria-label="Membres à mentionner"] [role="option"]')].map((o) => o.textContent?.trim());

const comment = (id: string, over: Partial<Comment> = {}): Comment => ({
	commentId: id,
	authorId: 'jean',
	authorName: 'Jean',
	body: 'Trop long ici',
	mentions: [],
	createdAt: '2026-03-01T10:00:00Z',
	editedAt: null,
	...over
});
const thread = (phraseId: string, over: Partial<CommentThread> = {}): CommentThread => ({
	phraseId,
	phraseExcerpt: `Texte de ${phraseId}`,
	resolved: false,
	createdAt: '2026-03-01T10:00:00Z',
	comments: [comment(`${phraseId}-c1`)],
	...over
});
const members = [
	{ userId: 'me', name: 'Marc' },
	{ userId: 'jean', name: 'Jean' },
	{ userId: 'jeanne', name: 'Jeanne Dupré' },
	{ userId: 'ana', name: 'Anaïs' }
];

function cloud(index: Partial<CommentIndex> = {}) {
	setStorePorts({ collaboration: { isCloudProject: () => true } });
	const f = fakeCommentClient({ index: { projectId: 'project-1', ready: true, ...index }, members, selfId: 'me' });
	setPanelPorts({ commentClient: f.client, comments: null });
	return f;
}

beforeEach(() => {
	panelPortsTesting.reset();
	membersTesting.reset();
	open(makeDoc({ phrases: [phrase({ id: 'p1', startTime: 4, endTime: 6, text: 'Bonjour' }), phrase({ id: 'p2', startTime: 8, endTime: 9, text: 'Salut' })] }));
});
afterEach(() => {
	panel?.destroy();
	panel = null;
	vi.restoreAllMocks();
});

describe('the "Commentaires" tab', () => {
	it('on a local project only says where comments are', () => {
		setPanelPorts({ commentClient: fakeCommentClient().client });
		render(CommentsPanel);
		expect(text()).toContain('Les commentaires sont disponibles sur les projets partagés.');
	});

	it.each([
		[{ loading: true, ready: false }, 'Chargement des commentaires…'],
		[{ ready: false }, 'Impossible de charger les commentaires.'],
		[{ ready: false, projectId: 'other' }, 'Commentaires indisponibles pour le moment.']
	])('a comment index %j shows %s', (index, expected) => {
		const f = cloud(index);
		render(CommentsPanel);
		expect(f.client.load).toHaveBeenCalledWith('project-1');
		expect(text() + (host.querySelector('[role="status"]')?.getAttribute('aria-label') ?? '')).toContain(expected);
		if (expected.startsWith('Impossible')) {
			button('Réessayer').click();
			expect(f.client.load).toHaveBeenLastCalledWith('project-1', { force: true });
		}
	});

	it('lists threads by state, keeps the thread of a deleted phrase, and a row opens its thread at the phrase', async () => {
		const f = cloud({
			byPhrase: {
				p1: thread('p1', { createdAt: '2026-03-02T10:00:00Z' }),
				gone: thread('gone', { phraseExcerpt: 'Ancien texte' }),
				p2: thread('p2', { resolved: true, resolvedBy: { name: 'Anaïs' }, comments: [comment('a'), comment('b')] })
			},
			mentions: [{ commentId: 'p1-c1', phraseId: 'p1', readAt: null }]
		});
		render(CommentsPanel);
		expect(buttons().slice(0, 3).map((b) => b.textContent?.trim())).toEqual(['Ouverts (2)', 'Résolus (1)', 'Me mentionne (1)']);
		expect([...host.querySelectorAll('.cp-excerpt')].map((e) => e.textContent)).toEqual(['Texte de p1', 'Réplique supprimée']);
		expect(host.querySelector('[data-thread="p1"] [title="Mention non lue"]')).not.toBeNull();
		(host.querySelector('[data-thread="p1"] .cp-row') as HTMLButtonElement).click();
		await settle();
		expect(f.client.markMentionsRead).toHaveBeenCalledWith('p1');
		expect([doc().timeline.selectedPhraseId, get(playheadTime)]).toEqual(['p1', 4]);
		expect(host.querySelector('[data-testid="comment-thread"][data-phrase-id="p1"]')).not.toBeNull();
		expect(text()).not.toContain('Résolu par');
		button('Résolus (1)').click();
		flushSync();
		(host.querySelector('[data-thread="p2"] .cp-row') as HTMLButtonElement).click();
		await settle();
		expect(text()).toContain('2 commentaires Résolu par Anaïs');
		button('Rouvrir').click();
		expect(f.client.setResolved).toHaveBeenCalledWith('project-1', 'p2', false);
	});

	it('an open-thread request shows the thread in its list, expanded, and clears the request', async () => {
		const f = cloud({ byPhrase: { p1: thread('p1'), p2: thread('p2', { resolved: true }) } });
		render(CommentsPanel);
		f.requestedThread.set('p2');
		await settle();
		expect(button('Résolus (1)').getAttribute('aria-pressed')).toBe('true');
		expect(host.querySelector('[data-thread="p2"] .cp-row')?.getAttribute('aria-expanded')).toBe('true');
		expect(f.client.clearRequestedThread).toHaveBeenCalled();
		expect(f.client.markMentionsRead).toHaveBeenCalledWith('p2');
	});
});

describe('the thread view and its composer', () => {
	it('"@" and two letters suggest every other member holding them; two spaces suggest nothing; Enter inserts', async () => {
		cloud();
		render(ThreadView, { phraseId: 'p1', excerpt: 'Bonjour' });
		await settle();
		expect(host.querySelector('textarea')?.placeholder).toBe('Ajouter un commentaire…');
		type('Vu avec @je');
		expect(suggestions()).toEqual(['Jean', 'Jeanne Dupré']);
		key('ArrowDown');
		key('ArrowDown');
		expect(host.querySelector('[aria-selected="true"]')?.textContent?.trim()).toBe('Jeanne Dupré');
		key('Enter');
		await settle();
		const field = host.querySelector('textarea') as HTMLTextAreaElement;
		expect(field.value).toBe('Vu avec @Jeanne Dupré ');
		expect(suggestions()).toEqual([]);
		type('@jeanne du pre');
		expect(suggestions()).toEqual([]);
		type('@ma');
		// The current user is never suggested.
		expect(suggestions()).toEqual([]);
		type('@an');
		expect(suggestions()).toEqual(['Jean', 'Jeanne Dupré', 'Anaïs']);
		key('Escape');
		expect(suggestions()).toEqual([]);
		type('@ana');
		expect(suggestions()).toEqual([]);
	});

	it('refuses a body of spaces or of 4,001 characters, sends the trimmed body with its mentions', async () => {
		const f = cloud({ byPhrase: { p1: thread('p1') } });
		render(ThreadView, { phraseId: 'p1', excerpt: 'Bonjour' });
		await settle();
		expect(host.querySelector('textarea')?.placeholder).toBe('Répondre…');
		type('   ');
		expect(button('Envoyer').disabled).toBe(true);
		type('x'.repeat(4001));
		expect(button('Envoyer').disabled).toBe(true);
		expect(host.querySelector('.cc-counter')?.textContent).toBe('4\u202f001 / 4\u202f000');
		type('  @Jeanne Dupré et @Jeannette, voyez  ');
		key('Enter');
		await settle();
		expect(f.client.send).toHaveBeenCalledWith('project-1', {
			commentId: expect.any(String),
			phraseId: 'p1',
			body: '@Jeanne Dupré et @Jeannette, voyez',
			phraseExcerpt: 'Texte de p1',
			mentions: ['jeanne']
		});
		expect((host.querySelector('textarea') as HTMLTextAreaElement).value).toBe('');
	});

	it('a failed send keeps the text and the draft id, and says why', async () => {
		const f = cloud();
		const warning = vi.fn();
		setPanelPorts({ notices: { info: vi.fn(), warning } });
		vi.mocked(f.client.send).mockRejectedValueOnce(new Error('offline'));
		render(ThreadView, { phraseId: 'p1', excerpt: 'Bonjour' });
		await settle();
		type('Premier essai');
		button('Envoyer').click();
		await settle();
		expect(warning).toHaveBeenCalledWith('send-comment: offline');
		expect((host.querySelector('textarea') as HTMLTextAreaElement).value).toBe('Premier essai');
		button('Envoyer').click();
		await settle();
		const [first, second] = vi.mocked(f.client.send).mock.calls.map((c) => c[1].commentId);
		expect(second).toBe(first);
		type('Suivant');
		button('Envoyer').click();
		await settle();
		expect(vi.mocked(f.client.send).mock.calls[2][1].commentId).not.toBe(first);
	});

	it('shows a body as text with its mentions marked, and the edit and delete controls each may use', async () => {
		const f = cloud({
			byPhrase: {
				p1: thread('p1', {
					comments: [
						comment('mine', { authorId: 'me', authorName: 'Marc', body: '<img src=x onerror="alert(1)"> @Jean ok', editedAt: '2026-03-01T11:00:00Z' }),
						comment('theirs')
					]
				})
			}
		});
		setPanelPorts({ membership: { role: readable('member') } });
		render(ThreadView, { phraseId: 'p1', excerpt: 'Bonjour' });
		await settle();
		expect(host.querySelector('.tv-comments img')).toBeNull();
		expect(host.querySelector('.cb-body')?.textContent).toBe('<img src=x onerror="alert(1)"> @Jean ok');
		expect(host.querySelector('mark[title="Mention de Jean"]')?.textContent).toBe('@Jean');
		expect(text()).toContain('modifié');
		expect(host.querySelectorAll('[aria-label="Modifier ce commentaire"]').length).toBe(1);
		expect(host.querySelectorAll('[aria-label="Supprimer ce commentaire"]').length).toBe(1);
		button('Modifier ce commentaire').click();
		flushSync();
		const edit = host.querySelector('textarea[aria-label="Modifier le commentaire"]') as HTMLTextAreaElement;
		edit.value = '   ';
		edit.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(button('Enregistrer').disabled).toBe(true);
		edit.value = ' Corrigé ';
		edit.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		button('Enregistrer').click();
		await settle();
		expect(f.client.edit).toHaveBeenCalledWith('project-1', 'mine', 'Corrigé');
		button('Supprimer ce commentaire').click();
		flushSync();
		expect(text()).toContain('Supprimer ?');
		button('Oui').click();
		await settle();
		expect(f.client.remove).toHaveBeenCalledWith('project-1', 'mine');
	});

	it('offline, resolving, editing, deleting and the composer are off', async () => {
		cloud({ byPhrase: { p1: thread('p1', { comments: [comment('mine', { authorId: 'me' })] }) } });
		setPanelPorts({ room: { offline: readable(true) } });
		render(ThreadView, { phraseId: 'p1', excerpt: 'Bonjour' });
		await settle();
		expect(text()).toContain('Hors ligne : commentaires en lecture seule.');
		for (const name of ['Résoudre', 'Modifier ce commentaire', 'Supprimer ce commentaire']) {
			expect([button(name).disabled, button(name).title]).toEqual([true, 'Hors ligne : action indisponible.']);
		}
		expect((host.querySelector('textarea') as HTMLTextAreaElement).disabled).toBe(true);
	});
});
