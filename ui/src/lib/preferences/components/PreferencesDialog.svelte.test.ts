import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { appPreferences, testing as preferencesTesting } from '../../state/preferences';
import { capturingShortcut, shortcutsSuspended } from '../../state/shortcuts';
import { setPreferencesPorts, testing as preferencesPortsTesting } from '../ports';
import { endCapture, setShortcutDraft, startCapture } from '../shortcutDrafts';
import PreferencesDialog from './PreferencesDialog.svelte';

// The shared dialog frame imports its close icon from the icon barrel; only that icon is needed here.
// Mounting whole dialogs is slow on a loaded two-core machine; the bound is generous.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));

type Props = { open: boolean; initialSection: string };
let app: Record<string, unknown> | null = null;
let props: Props;

async function render(initial: Props) {
	const live = $state(initial);
	props = live;
	app = mount(PreferencesDialog, { target: document.body, props: props as never });
	await settle();
}
const settle = async () => {
	for (let i = 0; i < 5; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const tabs = () => [...document.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
const active = () => tabs().find((t) => t.getAttribute('aria-selected') === 'true')?.textContent?.trim();
const heading = () => document.querySelector('.panel h2')?.textContent;

beforeEach(() => {
	preferencesTesting.reset();
	// happy-dom rejects cancelled web animations; the tests run without motion.
	appPreferences.update((p) => ({ ...p, reducedMotionOverride: 'on' }));
	preferencesPortsTesting.reset();
	endCapture();
	setPreferencesPorts({ osType: async () => 'linux', appVersion: async () => '1.10.0', audioSection: null, correctionSection: null });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('preferences dialog', () => {
	it('opens on the asked section each time, whatever was active when it closed', async () => {
		await render({ open: true, initialSection: 'export' });
		expect(active()).toBe('Préréglages');
		expect(heading()).toBe('Préréglages');
		expect(get(shortcutsSuspended)).toBe(true);
		tabs()[1].click();
		await settle();
		expect(heading()).toBe('Apparence');
		props.open = false;
		await settle();
		expect(get(shortcutsSuspended)).toBe(false);
		props.initialSection = 'general';
		props.open = true;
		await settle();
		expect(active()).toBe('Général');
	});

	it('lists the sections present, and wraps the arrows except during a capture', async () => {
		setPreferencesPorts({ audioSection: () => new Promise(() => {}) });
		await render({ open: true, initialSection: 'channel' });
		expect(tabs().map((t) => t.textContent?.trim())).toEqual([
			'Général', 'Apparence', 'Raccourcis', 'Timeline', 'Lecture', 'Audio', 'Sauvegarde', 'Préréglages', 'Cache vidéo', 'Discord', 'Mise à jour'
		]);
		const list = document.querySelector('[role="tablist"]')!;
		list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		await settle();
		expect(active()).toBe('Général');
		list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
		await settle();
		expect(active()).toBe('Mise à jour');
		capturingShortcut.set(true);
		await settle();
		list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
		await settle();
		expect(active()).toBe('Mise à jour');
	});

	it('commits the shortcut drafts on closing, and drops them all when two commands share a key', async () => {
		await render({ open: true, initialSection: 'shortcuts' });
		expect(document.querySelector('.panel .subtitle')?.textContent).toBe('96 RACCOURCIS · 0 PERSONNALISÉS');
		setShortcutDraft('save', 'Ctrl+⇧+W');
		props.open = false;
		await settle();
		expect(get(appPreferences).keyboardShortcuts).toEqual({ save: 'Ctrl+⇧+W' });

		props.open = true;
		await settle();
		setShortcutDraft('new', 'Ctrl+⇧+N');
		setShortcutDraft('stop', 'Espace');
		await settle();
		expect(document.querySelector('.banner strong')?.textContent).toBe('2 raccourcis en conflit');
		expect([...document.querySelectorAll('.chip')].map((c) => c.textContent?.trim())).toContain('Conflit avec «Stop»');
		startCapture('undo');
		props.open = false;
		await settle();
		expect(get(capturingShortcut)).toBe(false);
		expect(get(appPreferences).keyboardShortcuts).toEqual({ save: 'Ctrl+⇧+W' });
	});

	it('ends a capture when another section is shown', async () => {
		await render({ open: true, initialSection: 'shortcuts' });
		startCapture('stop');
		await settle();
		expect(document.querySelector('.waiting')?.textContent).toContain('Appuyez sur une touche…');
		tabs()[0].click();
		await settle();
		expect(get(capturingShortcut)).toBe(false);
	});
});
