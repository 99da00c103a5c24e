// The "Rôles" tab of an episode opened through the home's series sync: the banner names the
// series, the roles the episode hides and the ones the series no longer has are shown as such;
// with the series file gone the banner says so and "Détacher" takes the episode out of it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { makeDoc, phrase, role } from '../document/fixtures/builders';
import { attachSeriesOnOpen, testing as seriesSyncTesting } from '../home/seriesSync';
import type { Series } from '../home/seriesModel';
import { testing as panelPortsTesting } from '../panels/ports';
import RolesPanel from '../panels/roles/RolesPanel.svelte';
import { isDirty } from '../state/project';
import { doc, open } from '../state/testing';
import { connectSeriesRoles } from './seriesRoles';

const SERIES: Series = {
	version: '1.0.0',
	id: 's1',
	name: 'Les Voisins',
	createdAt: '2026-01-01T00:00:00.000Z',
	updatedAt: '2026-01-01T00:00:00.000Z',
	roles: [role({ id: 'jean', name: 'JEAN', sortOrder: 0 }), role({ id: 'marie', name: 'MARIE', sortOrder: 1 })],
	customSigns: []
};

let app: Record<string, unknown> | null = null;
let host: HTMLElement;

afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	seriesSyncTesting.reset();
	panelPortsTesting.reset();
	vi.restoreAllMocks();
});

/** Opens an episode as the project loader does: the series attached first, then the document shown. */
async function openEpisode(series: Series | null, cleared: string[] = []) {
	seriesSyncTesting.setDeps({
		readRow: async () => ({ seriesId: 's1', isCloud: false }),
		readSeries: async () => (series ? structuredClone(series) : null),
		clearRowSeries: async (id) => void cleared.push(id),
		isCloudProject: () => false
	});
	// PAUL is the episode's own role, still spoken here though the series no longer has it.
	const episode = makeDoc({
		id: 'ep1',
		roles: [role({ id: 'jean', name: 'JEAN', sortOrder: 0 }), role({ id: 'marie', name: 'MARIE', sortOrder: 1 }), role({ id: 'paul', name: 'PAUL', sortOrder: 2 })],
		phrases: [phrase({ id: 'p1', startTime: 1, endTime: 2, roleId: 'paul' })]
	});
	episode.ui = { ...episode.ui, hiddenRoleIds: ['marie'] };
	await attachSeriesOnOpen('ep1', episode);
	open(episode);
	connectSeriesRoles();
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(RolesPanel, { target: host, props: {} });
	flushSync();
}

const banner = () => host.querySelector('.rp-banner')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (name: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(name)) as HTMLButtonElement | undefined;
const card = (id: string) => host.querySelector(`[data-role-id="${id}"]`);

describe('the roles of a series episode', () => {
	it('names the series, marks the retired role and folds the hidden one away', async () => {
		await openEpisode(SERIES);
		expect(banner()).toBe('Rôles de la série « Les Voisins » : vos modifications s\'appliquent à tous les épisodes.');
		expect(card('paul')?.textContent).toContain('Retiré de la série');
		expect(card('jean')?.textContent).not.toContain('Retiré de la série');
		expect(card('marie')).toBeNull();
		const toggle = button('Masqués dans cet épisode')!;
		expect(toggle.textContent?.trim()).toBe('Masqués dans cet épisode (1)');
		toggle.click();
		flushSync();
		expect(host.querySelector('.rp-hidden-row')?.textContent).toContain('MARIE');
	});

	it('says the series is missing and "Détacher" takes the episode out of it', async () => {
		const cleared: string[] = [];
		await openEpisode(null, cleared);
		expect(banner()).toBe('Série introuvable. Les rôles affichés sont la dernière copie locale. Détacher');
		expect(card('paul')?.textContent).not.toContain('Retiré de la série');
		button('Détacher')!.click();
		await vi.waitFor(() => expect(banner()).toBeNull());
		expect(cleared).toEqual(['ep1']);
		expect(doc().metadata.seriesId).toBeUndefined();
		expect(get(isDirty)).toBe(true);
	});
});
