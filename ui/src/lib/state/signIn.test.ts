import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import {
	MESSAGES,
	beginSignIn,
	currentUser,
	endSession,
	handleSignInReturn,
	handleSignInUrl,
	initSession,
	lastSessionCrashed,
	testing as signInTesting,
	restoreSession,
	signInState,
	signOut,
	startSignIn
} from './signIn';
import { ACCOUNT_SERVICE_KEY, isAccountServiceAddress, resolveAccountUrl, sameOrigin } from './accountService';

const BASE = 'http://127.0.0.1:4999';
let now: number;
let opened: string[];
let stored: string[];
let deleted: number;
let fetches: { url: string; init: { method?: string; headers?: Record<string, string>; body?: string } }[];
let answer: (url: string) => Response;
let fs: MemoryFs;

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const stateOf = (url: string) => decodeURIComponent(new URL(url).searchParams.get('redirect_url')!).split('/').pop()!;

beforeEach(() => {
	signInTesting.reset();
	localStorage.setItem(ACCOUNT_SERVICE_KEY, BASE);
	now = 1_000_000;
	opened = [];
	stored = [];
	deleted = 0;
	fetches = [];
	fs = new MemoryFs(['/data']);
	answer = (url) =>
		url.endsWith('/verify') ? json(200, { session: { token: 'bearer-1' } }) : json(200, { user: { id: 'u1', name: '', email: 'a@b.fr', image: '/av.png' } });
	signInTesting.setDeps({
		now: () => now,
		randomBytes: (n) => new Uint8Array(n).fill(7),
		openUrl: async (u) => {
			opened.push(u);
		},
		fetch: async (url, init) => {
			fetches.push({ url, init });
			return answer(url);
		},
		storeBearerToken: async (t) => {
			stored.push(t);
		},
		deleteBearerToken: async () => {
			deleted++;
		},
		getBearerToken: async () => stored.at(-1) ?? null,
		storeUserName: async () => {},
		preloadImage: async () => {},
		fs,
		appDataDir: async () => '/data',
		appVersion: async () => '1.10.0'
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
	localStorage.clear();
	vi.restoreAllMocks();
});

describe('browser sign-in', () => {
	it('opens the sign-in page with a 32-character state, reused for 15 minutes without renewal', async () => {
		await startSignIn();
		expect(opened[0].startsWith(`${BASE}/auth/desktop?redirect_url=velmaris%3A%2F%2Fauth%2Fcallback%2F`)).toBe(true);
		expect(stateOf(opened[0])).toMatch(/^[A-Za-z0-9_-]{32}$/);
		now += 10 * 60_000;
		await startSignIn();
		expect(opened[1]).toBe(opened[0]);
		now += 6 * 60_000;
		const r = await handleSignInReturn(`velmaris://auth/callback/${stateOf(opened[0])}?token=ott`);
		expect(r).toEqual({ kind: 'ignored' });
	});

	it('exchanges the one-time token, stores the bearer token and consumes the state', async () => {
		await startSignIn();
		const url = `velmaris://auth/callback/${stateOf(opened[0])}?token=ott-1`;
		const r = await handleSignInReturn(url);
		expect(r).toEqual({ kind: 'authenticated', user: { id: 'u1', name: 'a@b.fr', email: 'a@b.fr', image: '/av.png' } });
		expect(fetches[0]).toMatchObject({ url: `${BASE}/api/auth/one-time-token/verify`, init: { method: 'POST', body: '{"token":"ott-1"}' } });
		expect(fetches[1].init.headers).toEqual({ Authorization: 'Bearer bearer-1' });
		expect(stored).toEqual(['bearer-1']);
		expect(await handleSignInReturn(url)).toEqual({ kind: 'ignored' });
	});

	it.each(['velmaris://auth/callback?token=x', 'velmaris://auth/callback/abc', 'velmaris://join/abc?token=x', 'pas une url'])(
		'ignores %s',
		async (url) => {
			await startSignIn();
			expect(await handleSignInReturn(url)).toEqual({ kind: 'ignored' });
			expect(fetches).toHaveLength(0);
		}
	);

	it.each([
		[() => json(500, {}), "Échec de l'échange du token OTT: 500"],
		[() => json(200, { session: {} }), 'Bearer token introuvable dans la réponse OTT']
	])('a failed exchange fails with its message', async (res, message) => {
		answer = res;
		await startSignIn();
		await expect(handleSignInReturn(`velmaris://auth/callback/${stateOf(opened[0])}?token=o`)).rejects.toThrow(message);
	});
});

describe('controller', () => {
	it('waiting → verifying → success with the user', async () => {
		const seen: string[] = [];
		const stop = signInState.subscribe((s) => seen.push(s.status));
		await beginSignIn();
		await handleSignInUrl(`velmaris://auth/callback/${stateOf(opened[0])}?token=o`);
		stop();
		expect(seen).toEqual(['idle', 'waiting', 'verifying', 'success']);
		expect(get(currentUser)?.id).toBe('u1');
	});

	it('reports a token the vault did not keep and keeps no user', async () => {
		signInTesting.setDeps({ storeBearerToken: async () => Promise.reject('failed to write the snapshot') });
		await beginSignIn();
		await handleSignInUrl(`velmaris://auth/callback/${stateOf(opened[0])}?token=o`);
		expect(get(signInState)).toMatchObject({ status: 'error', error: MESSAGES.tokenNotStored });
		expect(get(currentUser)).toBeNull();
	});

	it.each([
		['a profile that cannot be read', (url: string) => (url.endsWith('/verify') ? json(200, { session: { token: 't' } }) : json(401, {})), MESSAGES.noProfile],
		['an unreachable server', () => { throw new TypeError('network'); }, MESSAGES.server]
	])('%s ends in error', async (_n, res, message) => {
		answer = res as (url: string) => Response;
		await beginSignIn();
		await handleSignInUrl(`velmaris://auth/callback/${stateOf(opened[0])}?token=o`);
		expect(get(signInState)).toMatchObject({ status: 'error', error: message });
	});

	it('a browser that cannot be opened ends in error', async () => {
		signInTesting.setDeps({ openUrl: async () => Promise.reject('no browser') });
		await beginSignIn();
		expect(get(signInState)).toMatchObject({ status: 'error', error: MESSAGES.browser });
	});

	it('sign-out deletes the token, clears the user and goes on when the delete fails', async () => {
		const notices: string[] = [];
		signInTesting.setDeps({ deleteBearerToken: async () => Promise.reject('x'), showNotice: (m) => notices.push(m) });
		currentUser.set({ id: 'u', name: 'n', email: '' });
		await signOut();
		expect(get(currentUser)).toBeNull();
		expect(notices).toEqual(['Déconnecté.']);
		expect(console.error).toHaveBeenCalledWith('[auth] deleteBearerToken failed during signOut:', 'x');
	});

	it('restores the stored session and deletes a refused token', async () => {
		stored.push('bearer-1');
		expect((await restoreSession())?.id).toBe('u1');
		answer = () => json(401, {});
		expect(await restoreSession()).toBeNull();
		expect(deleted).toBe(1);
	});
});

describe('addresses and the session lock', () => {
	it('scopes the token to the account service and the playlist origin', () => {
		expect(isAccountServiceAddress(`${BASE}/api/x`)).toBe(true);
		expect(isAccountServiceAddress('http://127.0.0.1:5000/api/x')).toBe(false);
		expect(sameOrigin('seg1.ts', 'https://cdn.fr/a/list.m3u8')).toBe(true);
		expect(sameOrigin('wss://cdn.fr/x', 'https://cdn.fr/a')).toBe(true);
		expect(sameOrigin('https://evil.fr/x', 'https://cdn.fr/a')).toBe(false);
		expect(resolveAccountUrl('/av.png')).toBe(`${BASE}/av.png`);
		expect(resolveAccountUrl('HTTPS://x.fr/a.png')).toBe('HTTPS://x.fr/a.png');
		expect(resolveAccountUrl('data:x')).toBeNull();
	});

	it('a lock left by a killed process marks the last session as crashed', async () => {
		await initSession();
		expect(get(lastSessionCrashed)).toBe(false);
		signInTesting.reset();
		signInTesting.setDeps({ fs, appDataDir: async () => '/data', appVersion: async () => '1.10.0', now: () => 0 });
		await initSession();
		expect(get(lastSessionCrashed)).toBe(true);
		expect(JSON.parse(fs.text('/data/rezeru-session.lock')!)).toEqual({ startedAt: '1970-01-01T00:00:00.000Z', appVersion: '1.10.0' });
		await endSession();
		expect(fs.files.has('/data/rezeru-session.lock')).toBe(false);
	});
});
