import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { readable } from 'svelte/store';
import { makeDoc, phrase } from '../../document/fixtures/builders';
import { fileService, type BackupEntry, type BackupSummary } from '../../state/fileService';
import { addBookmark } from '../../state/projectStore';
import { doc, open } from '../../state/testing';
import { activityEntry, fakeActivityFeed } from '../testing/fakes';
import { mountPanel, settle, type MountedPanel } from '../testing/mountPanel';
import { setPanelPorts, testing as panelPortsTesting, type ActivityFeedState } from '../ports';
import { backupList } from './backups';
import { filterActivity } from './historyTexts';
import HistoryTab from './HistoryTab.svelte';

let panel: MountedPanel | null = null;
let host: HTMLElement;

function render() {
	panel = mountPanel(HistoryTab, {});
	host = panel.host;
}
const buttons = () => panel!.buttons();
const button = (name: string) => panel!.button(name);
const text = () => panel!.text();

const backup = (name: string, sizeBytes: number): BackupEntry => ({ path: `/data/backups/project-1/${name}.rezeru`, timestamp: new Date(2026, 2, 1, 9, 15), sizeBytes });
const summary = (nbCues: number, nbRoles: number, durationSec: number): BackupSummary => ({
	timestamp: new Date(2026, 2, 1, 9, 15),
	projectName: 'Essai',
	nbCues,
	nbRoles,
	durationSec,
	sizeBytes: 0,
	corrupted: false
});

beforeEach(() => {
	panelPortsTesting.reset();
	backupList.forget(null);
	open(makeDoc({ phrases: [phrase({ id: 'p1', startTime: 1, endTime: 2, text: 'Bonjour' })] }));
});
afterEach(() => {
	panel?.destroy();
	panel = null;
	vi.restoreAllMocks();
});

describe('the local "Actions" view', () => {
	it('counts the undoable steps, marks the present one and jumps to another', () => {
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'a' });
		addBookmark({ timecode: 2, timecodeString: '00:00:02:00', label: 'b' });
		render();
		expect(host.querySelector('[data-testid="history-undoable"]')?.textContent).toBe('2 actions annulables');
		const entries = [...host.querySelectorAll('.ha-entry')];
		expect(entries.map((e) => e.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Ouverture du projet', 'Repère ajouté', 'Repère ajouté Actuel']);
		expect((entries[2] as HTMLButtonElement).disabled).toBe(true);
		(entries[0] as HTMLButtonElement).click();
		flushSync();
		expect(doc().bookmarks).toEqual([]);
		expect(host.querySelector('[data-testid="history-undoable"]')?.textContent).toBe('0 actions annulables');
		expect(button('Annuler').disabled).toBe(true);
		button('Rétablir').click();
		flushSync();
		expect(host.querySelector('[data-testid="history-undoable"]')?.textContent).toBe('1 action annulable');
	});

	it('stays local without an activity feed, even in a session the editor calls live', () => {
		render();
		expect(button('Actions')).toBeTruthy();
		expect(text()).not.toContain('Activité');
	});
});

describe('the "Activité" view of a live session', () => {
	function live(init: Parameters<typeof fakeActivityFeed>[0] = {}, role: 'owner' | 'member' | null = 'owner') {
		const f = fakeActivityFeed(init);
		setPanelPorts({ activity: f.feed, membership: { role: readable(role) } });
		render();
		return f;
	}

	it('shows grouped entries with their count, goes to a phrase, and loads the feed for the project', () => {
		const f = live({
			ownUndo: 1,
			entries: [
				activityEntry({ key: '9', opId: 'op-9', count: 3, text: 'a réécrit la réplique', subject: 'Bonjour', phraseId: 'p1', phraseExists: true }),
				activityEntry({ key: '4', opId: 'op-4', kind: 'delete', text: 'a supprimé la réplique', subject: 'Adieu', phraseId: 'gone', eligible: false })
			]
		});
		expect(button('Activité')).toBeTruthy();
		expect(f.feed.load).toHaveBeenCalledWith('project-1');
		expect(text()).toContain('1 action annulable');
		const count = host.querySelector('.ha-count') as HTMLElement;
		expect([count.textContent, count.title]).toEqual(['×3', '3 modifications regroupées']);
		(host.querySelector('button[title="Aller à la réplique"]') as HTMLButtonElement).click();
		expect(host.querySelector('.ha-subject.gone')?.textContent).toBe('« Adieu »');
		const reverts = buttons().filter((b) => b.textContent?.trim() === 'Annuler cette modification');
		expect(reverts.map((b) => [b.disabled, b.title])).toEqual([
			[false, ''],
			[true, "Modifiée depuis par quelqu'un d'autre"]
		]);
		reverts[0].click();
		expect(f.feed.revert).toHaveBeenCalledWith('op-9');
		button('Annuler ma dernière action').click();
		expect(f.feed.undo).toHaveBeenCalledOnce();
	});

	it('asks before restoring to just before an entry, then restores to its point', () => {
		const f = live({ entries: [activityEntry({ key: '7', subject: 'Bonjour', authorName: 'Zoé', at: new Date(2026, 0, 1, 14, 5), restoreSeq: 6 })] });
		button('Restaurer le projet juste avant cette modification').click();
		flushSync();
		expect(text()).toContain(
			'Restaurer le projet juste avant « Bonjour » (Zoé, 14:05) ? Tout ce qui a été fait après sera défait pour tout le monde, en direct.'
		);
		button('Restaurer').click();
		expect(f.feed.restoreTo).toHaveBeenCalledWith('project-1', 6);
	});

	it('offers neither revert nor restore to a member who is not the owner', () => {
		live({ entries: [activityEntry()] }, 'member');
		expect(button('Annuler cette modification')).toBeUndefined();
		expect(button('Restaurer le projet juste avant cette modification')).toBeUndefined();
	});

	it.each<[Partial<ActivityFeedState>, string]>([
		[{ loading: true }, "Chargement de l'activité…"],
		[{ error: 'offline' }, "Impossible de charger l'activité."],
		[{}, 'Aucune activité pour le moment.'],
		[{ entries: [activityEntry({ kind: 'add' })], hasMore: true }, 'Aucune modification ne correspond dans les pages chargées.']
	])('an empty list says why (%j)', (init, expected) => {
		live(init);
		if (init.entries) {
			button('Suppressions').click();
			flushSync();
		}
		expect(text()).toContain(expected);
	});

	it('the search ignores case and accents and counts the subject even where it is not shown', () => {
		const entries = [
			activityEntry({ key: '1', authorName: 'Al', text: 'a modifié la réplique', subject: 'Été', subjectInText: true }),
			activityEntry({ key: '2', authorName: 'Al', text: 'a ajouté la réplique', subject: 'crème', kind: 'add' }),
			activityEntry({ key: '3', authorName: 'Bob', text: 'a déplacé 3 répliques', subject: 'ete', gesture: true, count: 3 }),
			activityEntry({ key: '4', authorName: 'Hélène', text: 'a supprimé', subject: null, kind: 'delete' })
		];
		expect(filterActivity(entries, ' ETE ', 'all').map((e) => e.key)).toEqual(['1']);
		expect(filterActivity(entries, 'creme', 'all').map((e) => e.key)).toEqual(['2']);
		expect(filterActivity(entries, 'hele', 'all').map((e) => e.key)).toEqual(['4']);
		expect(filterActivity(entries, 'e', 'edit').map((e) => e.key)).toEqual(['1', '3']);
		expect(filterActivity(entries, '', 'add').map((e) => e.key)).toEqual(['2']);
	});
});

describe('the "Sauvegardes" view', () => {
	it('retries a failed load when shown again, and reads sizes and summaries', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const list = vi.spyOn(fileService, 'listSnapshotsOrThrow').mockRejectedValueOnce(new Error('EACCES'));
		vi.spyOn(fileService, 'readSnapshotSummary').mockImplementation(async (path) => (path.endsWith('/b.rezeru') ? { ...summary(0, 0, 0), corrupted: true } : summary(3, 1, 65.4)));
		render();
		button('Sauvegardes').click();
		await settle();
		expect(text()).toContain('Impossible de charger les sauvegardes.');
		expect(console.error).toHaveBeenCalledWith('[HistoryTab] loadEntries failed:', expect.any(Error));
		list.mockResolvedValueOnce([backup('a', 1536), backup('b', 10)]);
		button('Actions').click();
		flushSync();
		button('Sauvegardes').click();
		await settle();
		expect(list).toHaveBeenCalledTimes(2);
		const rows = [...host.querySelectorAll('.hb-row')];
		expect(rows.map((r) => r.querySelector('.hb-summary')?.textContent)).toEqual(['3 répliques · 1 rôle · 1:05', 'Sauvegarde illisible']);
		expect(rows.map((r) => r.querySelector('.hb-size')?.textContent)).toEqual(['1.5 KB', '10 B']);
		expect(rows[0].querySelector('.hb-time')?.textContent).toBe('1 mars 2026 à 09:15');
		// Shown again after a good load: not read again.
		button('Actions').click();
		flushSync();
		button('Sauvegardes').click();
		await settle();
		expect(list).toHaveBeenCalledTimes(2);
		// Without the editor's restore there is no "Restaurer" that would do nothing.
		expect(button('Restaurer')).toBeUndefined();
	});

	it('creates a backup of the open document and restores one after asking; a refusal shows under the question', async () => {
		vi.spyOn(fileService, 'listSnapshotsOrThrow').mockResolvedValue([backup('a', 2048)]);
		vi.spyOn(fileService, 'readSnapshotSummary').mockResolvedValue(summary(1, 1, 3));
		const snap = vi.spyOn(fileService, 'snapshotProjectOrThrow').mockResolvedValue();
		const restore = vi.fn().mockRejectedValueOnce(new Error('Cette sauvegarde appartient à un autre projet.')).mockResolvedValueOnce(undefined);
		setPanelPorts({ backups: { restore } });
		render();
		button('Sauvegardes').click();
		await settle();
		button('Créer une sauvegarde').click();
		await settle();
		expect(snap).toHaveBeenCalledWith('project-1', doc());
		expect(fileService.listSnapshotsOrThrow).toHaveBeenCalledTimes(2);
		button('Restaurer').click();
		flushSync();
		expect(text()).toContain("Restaurer cette version ? L'état actuel sera archivé avant remplacement ; l'historique d'annulation sera réinitialisé.");
		const confirm = () => host.querySelector('.hb-confirm .pc-btn--cta') as HTMLButtonElement;
		confirm().click();
		await settle();
		expect(host.querySelector('.hb-error')?.textContent).toBe('Cette sauvegarde appartient à un autre projet.');
		confirm().click();
		await settle();
		expect(restore).toHaveBeenLastCalledWith(backup('a', 2048).path);
		expect(host.querySelector('.hb-confirm')).toBeNull();
	});

	it('in a live session says why restoring is off and keeps every "Restaurer" disabled', async () => {
		vi.spyOn(fileService, 'listSnapshotsOrThrow').mockResolvedValue([backup('a', 100)]);
		vi.spyOn(fileService, 'readSnapshotSummary').mockResolvedValue(summary(1, 1, 3));
		setPanelPorts({ backups: { restore: vi.fn() }, activity: fakeActivityFeed().feed });
		render();
		button('Sauvegardes').click();
		await settle();
		expect(text()).toContain('Restauration indisponible en séance collaborative');
		expect(button('Restaurer').disabled).toBe(true);
		expect(button('Créer une sauvegarde').disabled).toBe(false);
	});
});
