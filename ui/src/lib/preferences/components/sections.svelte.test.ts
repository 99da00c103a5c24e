import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import { notices } from '../../shell/notices';
import { appPreferences, testing as preferencesTesting } from '../../state/preferences';
import { MemoryFs } from '../../testing/memoryFs';
import { setPreferencesPorts, testing as preferencesPortsTesting } from '../ports';
import AboutDialog from './AboutDialog.svelte';
import AppearanceSection from './sections/AppearanceSection.svelte';
import ChannelSection from './sections/ChannelSection.svelte';
import PlaybackSection from './sections/PlaybackSection.svelte';
import DiscordSection from './sections/DiscordSection.svelte';
import GeneralSection from './sections/GeneralSection.svelte';
import ShortcutsSection from './sections/ShortcutsSection.svelte';
import { modeActions, SHORTCUT_MODES } from '../shortcutDrafts';

// Mounting whole dialogs is slow on a loaded two-core machine; the bound is generous.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
async function render(component: Component<any>, props: Record<string, unknown> = {}) {
	app = mount(component, { target: document.body, props });
	await settle();
}
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

beforeEach(() => {
	preferencesTesting.reset();
	appPreferences.update((p) => ({ ...p, reducedMotionOverride: 'on' }));
	preferencesPortsTesting.reset();
	notices.set([]);
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.restoreAllMocks();
});

describe('sections', () => {
	it('shows the channel of the running build and offers the other one', async () => {
		setPreferencesPorts({ appVersion: async () => '1.11.0-beta.3' });
		await render(ChannelSection);
		expect([...document.querySelectorAll('.title')].map((t) => t.textContent)).toEqual(['Rechercher une mise à jour · v1.11.0-beta.3', 'Bêta']);
		expect(button('Passer au canal stable')).toBeTruthy();
	});

	it('puts the stored value back in a stepper field that does not parse, and clamps what does', async () => {
		await render(GeneralSection);
		const field = document.querySelector<HTMLInputElement>('input[aria-label="Taille de l\'historique"]')!;
		for (const [typed, stored, shown] of [
			['abc', 50, '50'],
			['900', 500, '500'],
			['0', 1, '1']
		] as const) {
			field.value = typed;
			field.dispatchEvent(new Event('change', { bubbles: true }));
			await settle();
			expect(get(appPreferences).undoHistorySize).toBe(stored);
			expect(field.value).toBe(shown);
		}
	});

	it('reports a preferences file that is not an object', async () => {
		const fs = new MemoryFs(['/in']);
		fs.put('/in/a.json', '42');
		fs.put('/in/b.json', '{"theme":');
		let file = '/in/a.json';
		preferencesTesting.setDeps({ fs, openDialog: async () => file });
		await render(GeneralSection);
		button('Importer une configuration')!.click();
		await settle();
		expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: 'Fichier invalide : Fichier de préférences invalide' });
		file = '/in/b.json';
		button('Importer une configuration')!.click();
		await settle();
		expect(get(notices).at(-1)?.message.startsWith('Fichier invalide : ')).toBe(true);
		expect(get(appPreferences).theme).toBe('dark');
	});

	it('greys the presence display settings while the presence is off, keeping their values', async () => {
		await render(DiscordSection);
		const switches = () => [...document.querySelectorAll<HTMLButtonElement>('[role="switch"]')];
		expect(switches().every((s) => !s.disabled)).toBe(true);
		switches()[0].click();
		await settle();
		expect(switches().slice(1).every((s) => s.disabled)).toBe(true);
		expect(document.querySelectorAll('.choice [role="radio"]:disabled')).toHaveLength(2);
		expect(get(appPreferences).discordRichPresence).toMatchObject({ enabled: false, showElapsed: true, hideProjectName: true, showIdle: true });
	});
});

describe('choices and chips', () => {
	it('changes the theme and the size, and moves with the arrow keys', async () => {
		await render(AppearanceSection);
		const cell = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.querySelector('.label')?.textContent === label)!;
		cell('Clair').click();
		cell('Très grande').click();
		await settle();
		expect(get(appPreferences)).toMatchObject({ theme: 'light', uiScale: 1.25 });
		expect(document.activeElement).toBe(cell('Très grande'));
		cell('Très grande').dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
		await settle();
		expect(get(appPreferences).uiScale).toBe(1.5);
		expect(cell('Maximale').tabIndex).toBe(0);
		expect(cell('Normale').tabIndex).toBe(-1);
	});

	it('adds a typed speed, ignores one out of range, and keeps the last chip', async () => {
		appPreferences.update((p) => ({ ...p, playbackSpeedPresets: [0.5, 1] }));
		await render(PlaybackSection);
		const add = async (text: string) => {
			document.querySelector<HTMLButtonElement>('[aria-label="Ajouter un preset de vitesse"]')!.click();
			await settle();
			const field = document.querySelector<HTMLInputElement>('.field input')!;
			expect(document.activeElement).toBe(field);
			field.value = text;
			field.dispatchEvent(new Event('input', { bubbles: true }));
			field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
			await settle();
		};
		await add('1.333');
		await add('4.5');
		await add('0');
		expect(get(appPreferences).playbackSpeedPresets).toEqual([0.5, 1, 1.33]);
		appPreferences.update((p) => ({ ...p, playbackSpeedPresets: [0.5, 1] }));
		await settle();
		document.querySelector<HTMLButtonElement>('[aria-label="Retirer 1×"]')!.click();
		await settle();
		expect(get(appPreferences).playbackSpeedPresets).toEqual([0.5]);
		expect(document.querySelector<HTMLButtonElement>('[aria-label="Retirer 0,5×"]')!.disabled).toBe(true);
	});
});

describe('shortcut list', () => {
	const rows = () => [...document.querySelectorAll<HTMLElement>('.shortcut-row')].map((r) => r.dataset.action);
	const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

	it('builds the first rows at once and every row of the mode, in category order, once painted', async () => {
		app = mount(ShortcutsSection, { target: document.body, props: {} });
		flushSync();
		const first = rows();
		expect(first).toHaveLength(20);
		for (let i = 0; i < 5 && rows().length < 96; i++) await nextFrame();
		flushSync();
		const order = SHORTCUT_MODES[0].categories;
		const expected = order.flatMap((c) => modeActions('edit').filter((a) => a.category === c).map((a) => a.id));
		expect(rows()).toEqual(expected);
		expect(rows()).toHaveLength(96);
		expect(rows().slice(0, 20)).toEqual(first);
		const headings = order.filter((c) => modeActions('edit').some((a) => a.category === c));
		expect([...document.querySelectorAll('.category')].map((c) => c.textContent)).toEqual(headings);
	});
});

describe('About dialog', () => {
	it('shows the version chip once the version is known, and none when the query fails', async () => {
		setPreferencesPorts({ appVersion: async () => '1.10.0' });
		await render(AboutDialog, { open: true });
		expect(document.querySelector('.chip')?.textContent).toBe('v1.10.0');
		expect(document.querySelector('footer')?.textContent).toBe(`© ${new Date().getFullYear()} Velmaris`);
		unmount(app!);
		document.body.innerHTML = '';

		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		setPreferencesPorts({ appVersion: async () => Promise.reject(new Error('no host')) });
		await render(AboutDialog, { open: true });
		expect(document.querySelector('.chip')).toBeNull();
		expect(document.querySelector('.wordmark')?.textContent).toBe('Velmaris');
		expect(warn).toHaveBeenCalledWith('[AboutDialog] getVersion failed:', expect.any(Error));
	});
});
