import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { MemoryFs } from '../../testing/memoryFs';
import { clearMocks, mockIPC } from '../../testing/ipc-mock';
import { analyticsState } from '../../state/analytics';
import {
	appPreferences,
	defaultPreferences,
	onboardingState,
	preferencesLoaded,
	testing as preferencesTesting
} from '../../state/preferences';
import { whatsNewRequest } from '../whatsNew';
import OnboardingDialog from './OnboardingDialog.svelte';
import WhatsNewDialog from './WhatsNewDialog.svelte';

let app: ReturnType<typeof mount> | null = null;
let running: string;

const settle = async () => {
	for (let i = 0; i < 5; i++) {
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
	flushSync();
};
const text = () => document.body.textContent ?? '';
const button = (label: string) =>
	[...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label) ?? null;
async function press(label: string) {
	const b = button(label);
	if (!b) throw new Error(`no button "${label}" in: ${text()}`);
	b.click();
	await settle();
}

beforeEach(() => {
	preferencesTesting.reset();
	preferencesTesting.setDeps({ fs: new MemoryFs(['/data/settings']), appDataDir: async () => '/data' });
	running = '1.10.0';
	mockIPC((cmd) => {
		if (cmd === 'plugin:app|version') return running;
		return null;
	});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	clearMocks();
	document.body.innerHTML = '';
	vi.restoreAllMocks();
});

function start(mode: 'none' | 'full' | 'consent-only', prefs: Partial<ReturnType<typeof defaultPreferences>> = {}) {
	appPreferences.set({ ...defaultPreferences(), ...prefs });
	onboardingState.set({ mode });
	preferencesLoaded.set(true);
}

describe('onboarding', () => {
	it('full mode walks the five steps, applies choices at once and records the answer', async () => {
		const onComplete = vi.fn();
		start('full');
		app = mount(OnboardingDialog, { target: document.body, props: { onComplete } });
		await settle();
		expect(text()).toContain('Premiers réglages · 1/5');
		expect(get(appPreferences).onboardingStartedFull).toBe(true);
		expect(get(analyticsState).paused).toBe(true);
		await press('Commencer');
		expect(text()).toContain('À votre taille');
		[...document.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent?.includes('Très grande'))!.click();
		await settle();
		expect(get(appPreferences).uiScale).toBe(1.25);
		await press('Suivant');
		await press('Suivant');
		await press('Précédent');
		expect(text()).toContain('Au démarrage');
		await press('Suivant');
		await press('Suivant');
		expect(text()).toContain('Premiers réglages · 5/5');
		await press('Accepter');
		expect(onComplete).toHaveBeenCalledWith('granted', 'full');
		expect(get(appPreferences)).toMatchObject({ onboardingCompletedVersion: 1, analyticsConsent: { localGranted: true } });
		expect(get(onboardingState).mode).toBe('none');
		expect(get(analyticsState).paused).toBe(false);
	});

	it('consent-only mode asks the one question, a refusal is stored as such', async () => {
		const onComplete = vi.fn();
		start('consent-only');
		app = mount(OnboardingDialog, { target: document.body, props: { onComplete } });
		await settle();
		expect(text()).toContain('Nouveauté');
		expect(text()).toContain('Vos données');
		expect(button('Précédent')).toBeNull();
		await press('Refuser');
		expect(onComplete).toHaveBeenCalledWith('denied', 'consent-only');
		expect(get(appPreferences).analyticsConsent.localGranted).toBe(false);
		expect(get(appPreferences).onboardingStartedFull).toBe(false);
	});
});

describe("what's new", () => {
	const versions = () => [...document.querySelectorAll('.wn-version')].map((v) => v.textContent);

	it.each([
		['after an update', '1.9.0', '1.10.0', ['Version 1.10.0'], '1.10.0'],
		['first start after installation', null, '1.10.0', [], '1.10.0'],
		['same version', '1.10.0', '1.10.0', [], '1.10.0'],
		['a beta after a stable', '1.9.0', '1.10.0-beta.2', ['Version 1.10.0-beta.2', 'Version 1.10.0-beta.1'], '1.10.0-beta.2']
	])('%s (last seen %s, running %s)', async (_name, lastSeen, version, shown, storedAfter) => {
		running = version;
		start('none', { lastSeenWhatsNewVersion: lastSeen });
		app = mount(WhatsNewDialog, { target: document.body });
		await settle();
		expect(versions()).toEqual(shown);
		if (shown.length > 0) await press('Fermer');
		expect(get(appPreferences).lastSeenWhatsNewVersion).toBe(storedAfter);
	});

	it('waits for the onboarding, then the account menu opens the running version and older ones on demand', async () => {
		start('full', { lastSeenWhatsNewVersion: '1.8.0' });
		app = mount(WhatsNewDialog, { target: document.body });
		await settle();
		expect(versions()).toEqual([]);
		onboardingState.set({ mode: 'none' });
		await settle();
		expect(versions()).toEqual(['Version 1.10.0', 'Version 1.9.0']);
		expect(text()).toContain('2 versions à découvrir depuis votre dernière mise à jour.');
		await press('Fermer');
		whatsNewRequest.set({ open: true });
		await settle();
		expect(get(whatsNewRequest).open).toBe(false);
		expect(versions()).toEqual(['Version 1.10.0']);
		await press('Charger plus de versions');
		expect(versions()).toEqual(['Version 1.10.0', 'Version 1.9.0']);
		expect(button('Charger plus de versions')).toBeNull();
	});
});
