import { afterEach, describe, expect, it, vi } from 'vitest';

type Automation = typeof import('./automation');

// The hooks decide once, when the page starts: each case loads the module afresh under its own
// WebDriver state and host word.
async function load(webdriver: boolean, hostSaysHooks: boolean): Promise<Automation> {
	vi.resetModules();
	Object.defineProperty(navigator, 'webdriver', { value: webdriver, configurable: true });
	const w = window as unknown as Record<string, unknown>;
	if (hostSaysHooks) w.__velmarisTestHooks = true;
	else delete w.__velmarisTestHooks;
	return import('./automation');
}

afterEach(() => {
	const w = window as unknown as Record<string, unknown>;
	delete w.__velmarisTestHooks;
	delete w.__velmarisHomeBench;
	Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true });
});

describe('automation hooks', () => {
	// A shipped host never gives its word; WebDriver alone (or the word alone) opens nothing.
	it.each([
		[false, false],
		[true, false],
		[false, true]
	])('stay off (webdriver %s, host word %s): everything starts at once, nothing is exposed', async (webdriver, word) => {
		const a = await load(webdriver, word);
		expect(a.automation).toBe(false);
		expect(a.automationWord('velmaris-e2e-hand-off')).toBeNull();
		const start = vi.fn(() => 7);
		expect(a.startOnAutomationWord('velmaris-e2e-shell', start)).toBe(7);
		expect(start).toHaveBeenCalledTimes(1);
		const handler = vi.fn();
		a.onAutomationWord('velmaris-e2e-sign-in', handler);
		window.dispatchEvent(new Event('velmaris-e2e-sign-in'));
		expect(handler).not.toHaveBeenCalled();
		a.exposeToAutomation('__velmarisHomeBench', { goto: () => {} });
		expect((window as unknown as Record<string, unknown>).__velmarisHomeBench).toBeUndefined();
	});

	it('answer under WebDriver in a host with the test hooks: starts wait for the word, faces are exposed', async () => {
		const a = await load(true, true);
		expect(a.automation).toBe(true);
		// A word given before anyone awaits it is kept.
		const handOff = a.automationWord('velmaris-e2e-hand-off');
		window.dispatchEvent(new Event('velmaris-e2e-hand-off'));
		await expect(handOff).resolves.toBeUndefined();

		const start = vi.fn(async () => true);
		const started = a.startOnAutomationWord('velmaris-e2e-shell', start);
		await Promise.resolve();
		expect(start).not.toHaveBeenCalled();
		window.dispatchEvent(new Event('velmaris-e2e-shell'));
		await expect(started).resolves.toBe(true);
		expect(start).toHaveBeenCalledTimes(1);

		const handler = vi.fn();
		const off = a.onAutomationWord('velmaris-e2e-sign-out', handler);
		window.dispatchEvent(new Event('velmaris-e2e-sign-out'));
		window.dispatchEvent(new Event('velmaris-e2e-sign-out'));
		off();
		window.dispatchEvent(new Event('velmaris-e2e-sign-out'));
		expect(handler).toHaveBeenCalledTimes(2);

		const first = { goto: () => {} };
		a.exposeToAutomation('__velmarisHomeBench', first);
		a.exposeToAutomation('__velmarisHomeBench', { goto: () => {} });
		expect((window as unknown as Record<string, unknown>).__velmarisHomeBench).toBe(first);
	});
});
