import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc, phrase, role, seg } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { propertiesDate, propertiesSize } from '../../home/texts';
import { appPreferences, testing as preferencesTesting } from '../../state/preferences';
import { undo } from '../../state/projectStore';
import { dirty, doc, open } from '../../state/testing';
import { setPanelPorts, testing as panelPortsTesting } from '../ports';
import { testing as settingsPortsTesting } from './ports';
import { setWaveformSourcePorts, waveformSourcePorts } from '../../playback/waveformSource';
import { fakeMembership } from '../testing/fakes';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async (cmd: string) => (cmd === 'plugin:fs|stat' ? { isFile: true, isDirectory: false, size: 2048, mtime: null } : null)),
	listen: vi.fn(async () => () => {})
}));
import ProjectSettingsDialog from './ProjectSettingsDialog.svelte';

let app: Record<string, unknown> | null = null;
const warnings: string[] = [];

async function render(section = 'overview') {
	app = mount(ProjectSettingsDialog, { target: document.body, props: { open: true, section } });
	await settle();
}
const settle = async () => {
	for (let i = 0; i < 5; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const panel = () => document.querySelector('.panel') as HTMLElement;
const field = (placeholder: string) => panel().querySelector(`[placeholder="${placeholder}"]`) as HTMLInputElement;
function type(el: HTMLInputElement, value: string) {
	el.focus();
	el.value = value;
	el.dispatchEvent(new Event('input', { bubbles: true }));
	el.blur();
	flushSync();
}
const infoTerms = () => [...panel().querySelectorAll('.ps-info dt')].map((d) => d.textContent);

function project(extra: (d: ProjectDocument) => void = () => {}): ProjectDocument {
	const d = makeDoc({
		roles: [role({ id: 'r1', name: 'PAUL' })],
		phrases: [phrase({ id: 'p1', roleId: 'r1', startTime: 2, endTime: 4, segments: [seg('Bonjour', 2, 4)] })],
		totalDuration: 0
	});
	d.metadata.author = 'Claire';
	d.metadata.lastSavePath = '/projets/essai.rezeru';
	extra(d);
	return d;
}

beforeEach(() => {
	preferencesTesting.reset();
	appPreferences.update((p) => ({ ...p, reducedMotionOverride: 'on' }));
	panelPortsTesting.reset();
	settingsPortsTesting.reset();
	warnings.length = 0;
	setPanelPorts({ notices: { info: () => {}, warning: (m) => void warnings.push(m) } });
	setPanelPorts({ projectSettings: { fileSize: propertiesSize, date: propertiesDate, storedUserName: async () => null } });
});
const realSourcePorts = { ...waveformSourcePorts };
afterEach(() => {
	setWaveformSourcePorts(realSourcePorts);
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('the project settings dialog', () => {
	it('lists its sections; a project without video shows no resolution or cadence and 0 % coverage; 2,048 bytes read "2.0 Ko"', async () => {
		open(project());
		await render();
		expect([...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim())).toEqual(["Vue d'ensemble", 'Identité', 'Affichage & timecode', 'Rôles']);
		expect(panel().querySelector('[data-testid="tile-Couverture"]')?.textContent).toBe('0 %');
		expect(infoTerms()).not.toContain('Résolution');
		expect(panel().querySelector('[data-testid="settings-file-size"]')?.textContent).toBe('2.0 Ko');
	});

	it.each([
		['the owner', 'owner', false, 'Collaboration'],
		['a member, though the library thinks them the owner', 'member', true, 'Membres'],
		['an unknown role, the library saying member', null, false, 'Membres'],
		['an unknown role, the library saying owner', null, true, 'Collaboration']
	] as const)('a durable cloud project shows its sharing section for %s', async (_who, role, libraryOwner, label) => {
		setWaveformSourcePorts({ isCloudProjectDurable: async () => true });
		setPanelPorts({ membership: fakeMembership(role).port });
		const section = async () => ({ default: (await import('../testing/ThreadProbe.svelte')).default });
		setPanelPorts({ projectSettings: { collaborationSection: section, membersSection: section, isProjectOwner: () => libraryOwner } });
		open(project());
		await render();
		expect([...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim()).slice(4)).toEqual([label]);
	});

	it('follows the room when it tells the role after opening', async () => {
		setWaveformSourcePorts({ isCloudProjectDurable: async () => true });
		const membership = fakeMembership(null);
		setPanelPorts({ membership: membership.port });
		const section = async () => ({ default: (await import('../testing/ThreadProbe.svelte')).default });
		setPanelPorts({ projectSettings: { collaborationSection: section, membersSection: section, isProjectOwner: () => true } });
		open(project());
		await render();
		membership.set('member');
		await settle();
		expect([...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent?.trim()).slice(4)).toEqual(['Membres']);
	});

	it('with a video shows its resolution, cadence and coverage', async () => {
		open(
			project((d) => {
				d.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: 8, fps: 25, dimensions: { width: 1920, height: 1080 } };
			})
		);
		await render();
		expect(infoTerms().slice(0, 2)).toEqual(['Résolution', 'Cadence']);
		expect(panel().querySelector('.ps-info dd')?.textContent).toBe('1920×1080');
		expect(panel().querySelector('[data-testid="tile-Couverture"]')?.textContent).toBe('25 %');
	});

	it('Identité: an emptied author is removed, an empty name is refused and comes back', async () => {
		open(project());
		await render('identity');
		type(field('Optionnel'), '   ');
		expect('author' in doc().metadata).toBe(false);
		expect(dirty()).toBe(true);
		type(field('Nom du projet'), '  ');
		expect(warnings).toEqual(['Le nom ne peut pas être vide.']);
		expect(doc().metadata.name).toBe('Essai');
		expect(field('Nom du projet').value).toBe('Essai');
		type(field('Nom du projet'), ' Pilote ');
		expect(doc().metadata.name).toBe('Pilote');
	});

	it('Identité: an empty author takes the stored user name at opening', async () => {
		setPanelPorts({ projectSettings: { storedUserName: async () => 'Marie' } });
		open(project((d) => delete d.metadata.author));
		await render('identity');
		expect(doc().metadata.author).toBe('Marie');
		expect(field('Optionnel').value).toBe('Marie');
	});

	it('Affichage: 01:00:00:00 at 25 fps stores 3,600 s and shifts the timecodes, as one undo step', async () => {
		open(
			project((d) => {
				d.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: 8, fps: 25, dimensions: { width: 1920, height: 1080 } };
			})
		);
		await render('display');
		const group = panel().querySelector('[data-testid="start-timecode"]') as HTMLElement;
		const hours = group.querySelector('input') as HTMLInputElement;
		hours.value = '01:00:00:00';
		hours.dispatchEvent(new Event('input', { bubbles: true }));
		group.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
		flushSync();
		expect(doc().timeline.startTimecodeOffset).toBe(3600);
		expect(doc().phrases[0].startTC).toBe('01:00:02:00');
		undo();
		expect(doc().timeline.startTimecodeOffset ?? 0).toBe(0);
	});

	it('Affichage: without a video asks for one', async () => {
		open(project());
		await render('display');
		expect(panel().textContent).toContain('Importez une vidéo pour régler la cadence et le timecode de début.');
		expect(panel().querySelector('[data-testid="start-timecode"]')).toBeNull();
	});

	it('Rôles: the search finds an actor, and a name is written upper-cased on leaving', async () => {
		open(project((d) => (d.roles = [role({ id: 'r1', name: 'PAUL', performer: 'Jean Dupont' }), role({ id: 'r2', name: 'ANNE' })])));
		await render('roles');
		const search = panel().querySelector('input[type="search"]') as HTMLInputElement;
		search.value = 'dupont';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect([...panel().querySelectorAll('[data-role-id]')].map((e) => e.getAttribute('data-role-id'))).toEqual(['r1']);
		search.value = 'zz';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(panel().textContent).toContain('Aucun rôle ne correspond à « zz ».');
		search.value = '';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		type(panel().querySelector('[data-role-id="r2"] .ps-role-name') as HTMLInputElement, 'anna');
		expect(doc().roles.find((r) => r.id === 'r2')?.name).toBe('ANNA');
	});
});
