import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import { ACCOUNT_SERVICE_KEY } from '../state/accountService';
import { testing as analyticsTesting, analyticsState } from '../state/analytics';
import { appPreferences, defaultPreferences, preferencesLoaded, testing as preferencesTesting } from '../state/preferences';
import { MESSAGES, currentUser as stateUser, lastSessionCrashed, testing as signInTesting, signInState, startSignIn } from '../state/signIn';
import { completeOnboarding, connectClientServices, testing as clientServicesTesting, splashSignInReturn, startAnalytics } from './clientServices';
import { firstJoinLink, routeDeepLink } from '../shell/deepLinkRouting';
import { shellPorts, testing as shellPortsTesting } from '../shell/ports';
import { applySplashPayload, currentUser } from '../shell/session';

const BASE = 'http://127.0.0.1:4997';
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
	shellPortsTesting.reset();
	clientServicesTesting.reset();
	signInTesting.reset();
	analyticsTesting.reset();
	preferencesTesting.reset();
	localStorage.setItem(ACCOUNT_SERVICE_KEY, BASE);
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	connectClientServices();
});
afterEach(async () => {
	await analyticsTesting.settle();
	vi.restoreAllMocks();
});

describe('the shell reads the client services', () => {
	it('one signed-in user for the splash hand-off, sign-in and the shell', () => {
		applySplashPayload({ projects: [], currentUser: { id: 'u1', name: 'Ana', email: 'a@b.fr' } });
		expect(get(stateUser)?.name).toBe('Ana');
		stateUser.set(null);
		expect(get(currentUser)).toBeNull();
		lastSessionCrashed.set(true);
		expect(get(shellPorts.projectLoading.lastSessionCrashed)).toBe(true);
	});

	it('the preferences the shell reads follow the preferences file', () => {
		appPreferences.set({ ...defaultPreferences(), theme: 'lumira', uiScale: 1.3 });
		expect(get(shellPorts.preferences.values)).toMatchObject({ theme: 'lumira', uiScale: 1.25 });
	});

	it('the sign-in overlay sees and drives the sign-in controller', async () => {
		signInTesting.setDeps({ openUrl: async () => {} });
		shellPorts.signInFlow.retry();
		expect(get(shellPorts.signInFlow.state).status).toBe('waiting');
		shellPorts.signInFlow.cancel();
		expect(get(signInState).status).toBe('idle');
	});
});

describe('analytics start', () => {
	beforeEach(() => {
		analyticsTesting.setDeps({
			fs: new MemoryFs(['/data']),
			appDataDir: async () => '/data',
			deviceId: async () => 'device-1',
			platform: async () => 'linux',
			osVersion: async () => '12',
			appVersion: async () => '1.10.0',
			setInterval: () => 1,
			clearInterval: () => {},
			fetch: async () => new Response('{}', { status: 200 })
		});
	});
	const withConsent = (localGranted: boolean | null) => {
		const p = defaultPreferences();
		appPreferences.set({ ...p, analyticsConsent: { ...p.analyticsConsent, localGranted } });
		preferencesLoaded.set(true);
	};
	const started = () => analyticsTesting.queue().filter((e) => e.eventName === 'session.started').length;

	it.each([
		[null, false],
		[false, false],
		[true, true]
	])('local consent %s: queue started %s', async (consent, expected) => {
		withConsent(consent);
		await startAnalytics();
		expect(get(analyticsState).initialized).toBe(expected);
	});

	it('waits for the preferences, coalesces concurrent calls and records one session start', async () => {
		const first = startAnalytics();
		const second = startAnalytics();
		expect(second).toBe(first);
		withConsent(true);
		await first;
		await startAnalytics();
		expect(started()).toBe(1);
		expect(get(analyticsState)).toMatchObject({ initialized: true, consentGranted: true, paused: false });
	});

	it('an accepted onboarding starts analytics and records its mode', async () => {
		withConsent(true);
		await completeOnboarding('granted', 'consent-only');
		await completeOnboarding('denied', 'full');
		const done = analyticsTesting.queue().filter((e) => e.eventName === 'ui.onboarding_completed');
		expect(done.map((e) => e.props)).toEqual([{ mode: 'consent_only' }]);
	});
});

describe('the splash sign-in return', () => {
	let answer: (url: string) => Response | Promise<Response>;
	let storeFails: boolean;
	let opened: string[];
	beforeEach(() => {
		opened = [];
		storeFails = false;
		signInTesting.setDeps({
			now: () => 1_000_000,
			randomBytes: (n) => new Uint8Array(n).fill(9),
			openUrl: async (u) => void opened.push(u),
			fetch: async (url) => answer(url),
			storeBearerToken: async () => {
				if (storeFails) throw new Error('vault save failed');
			},
			storeUserName: async () => {},
			preloadImage: async () => {}
		});
	});
	const returnUrl = () => {
		const state = decodeURIComponent(new URL(opened[0]).searchParams.get('redirect_url')!).split('/').pop();
		return `velmaris://auth/callback/${state}?token=ott-1`;
	};
	const user = { id: 'u1', name: 'Ana', email: 'a@b.fr' };

	it.each([
		['accepted', () => (url: string) => (url.endsWith('/verify') ? json(200, { session: { token: 'b' } }) : json(200, { user })), false, { kind: 'authenticated', user }],
		['refused by the server', () => () => json(401, {}), false, { kind: 'refused', network: false }],
		['server unreachable', () => () => Promise.reject(new Error('connect ECONNREFUSED')), false, { kind: 'refused', network: true }],
		['profile missing', () => (url: string) => (url.endsWith('/verify') ? json(200, { session: { token: 'b' } }) : json(500, {})), false, { kind: 'refused', network: false, message: MESSAGES.noProfile }],
		['token not kept by the vault', () => () => json(200, { session: { token: 'b' } }), true, { kind: 'refused', network: false, message: MESSAGES.tokenNotStored }]
	])('%s', async (_name, server, failingVault, expected) => {
		answer = server();
		storeFails = failingVault;
		await startSignIn();
		const exchange = vi.fn();
		expect(await splashSignInReturn(returnUrl(), exchange)).toEqual(expected);
		expect(exchange).toHaveBeenCalledOnce();
	});

	it('a return that matches no pending sign-in is ignored without an exchange', async () => {
		answer = () => json(200, {});
		const exchange = vi.fn();
		expect(await splashSignInReturn('velmaris://auth/callback/abc?token=x', exchange)).toEqual({ kind: 'ignored' });
		expect(exchange).not.toHaveBeenCalled();
	});
});

describe('deep links of the main window', () => {
	it.each([
		['velmaris://join/abc123', 'join'],
		['velmaris://join/abc123?from=mail', 'join'],
		['VELMARIS://JOIN/xyz', 'join'],
		['velmaris://join/', 'signInReturn'],
		['velmaris://auth/callback/s?token=t', 'signInReturn'],
		['velmaris://other', 'signInReturn']
	])('%s goes to %s', (url, target) => {
		const port = { join: vi.fn(), signInReturn: vi.fn() };
		routeDeepLink(url, port);
		expect(port[target as 'join' | 'signInReturn']).toHaveBeenCalledWith(url);
	});

	it('the first join link among the launch URLs', () => {
		expect(firstJoinLink(['velmaris://auth/callback/s?token=t', 'velmaris://join/a', 'velmaris://join/b'])).toBe('velmaris://join/a');
		expect(firstJoinLink([])).toBeNull();
	});
});
