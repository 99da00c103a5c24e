// Browser sign-in: the pending state, the sign-in page in the system browser, the return through
// the "velmaris://auth/callback/<state>?token=…" deep link, the one-time-token exchange, the
// session user, the controller behind the sign-in overlay, sign-out and the session lock.
import { get, writable } from 'svelte/store';
import { openUrl } from '../desktop/opener';
import { httpFetch } from '../desktop/http';
import { getCurrentDeepLinks, onDeepLink } from '../desktop/deepLinks';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir, appVersion } from '../desktop/paths';
import type { UnlistenFn } from '../ipc';
import { accountServiceBase, resolveAccountUrl } from './accountService';
import { setAnalyticsPaused } from './analytics';
import { ports } from './ports';
import { deleteBearerToken, getBearerToken, storeBearerToken, storeUserName } from './tokenVault';
import { errorText } from '../text';

const PENDING_TTL_MS = 900_000;
const SESSION_LOCK_FILE = 'rezeru-session.lock';
const STATE_PATH = /^\/callback(?:\/([A-Za-z0-9_-]+))?$/;

export interface User {
	id: string;
	name: string;
	email: string;
	image?: string;
}

export type SignInStatus = 'idle' | 'waiting' | 'verifying' | 'success' | 'error';
export interface SignInState {
	status: SignInStatus;
	user: User | null;
	error: string | null;
}

export const currentUser = writable<User | null>(null);
export const lastSessionCrashed = writable(false);
export const signInState = writable<SignInState>({ status: 'idle', user: null, error: null });

export const MESSAGES = {
	server: "Le serveur n'a pas confirmé la connexion. Vérifiez votre accès à internet, puis réessayez.",
	noProfile: "Votre compte a bien été reconnu, mais son profil n'a pas pu être chargé. Réessayez.",
	browser: "Velmaris n'a pas pu ouvrir votre navigateur. Réessayez.",
	tokenNotStored: "Votre compte a bien été reconnu, mais Velmaris n'a pas pu enregistrer votre session sur cet ordinateur. Réessayez.",
	signedOut: 'Déconnecté.'
} as const;

export interface SignInDeps {
	fetch(url: string, init: { method?: string; headers?: Record<string, string>; body?: string }): Promise<Response>;
	openUrl(url: string): Promise<void>;
	now(): number;
	randomBytes(n: number): Uint8Array;
	storeBearerToken(token: string): Promise<void>;
	deleteBearerToken(): Promise<void>;
	getBearerToken(): Promise<string | null>;
	storeUserName(name: string): Promise<void>;
	preloadImage(url: string, timeoutMs: number): Promise<void>;
	pauseAnalytics(): void;
	clearAccountState(): void;
	showNotice(message: string, kind: 'info' | 'error'): void;
	fs: FileSystem;
	appDataDir(): Promise<string>;
	appVersion(): Promise<string>;
}

function preload(url: string, timeoutMs: number): Promise<void> {
	return new Promise((resolve) => {
		if (typeof Image === 'undefined') return resolve();
		const img = new Image();
		const t = setTimeout(resolve, timeoutMs);
		img.onload = img.onerror = () => {
			clearTimeout(t);
			resolve();
		};
		img.src = url;
	});
}

function defaultDeps(): SignInDeps {
	return {
		fetch: (url, init) => httpFetch(url, init),
		openUrl,
		now: () => Date.now(),
		randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
		storeBearerToken,
		deleteBearerToken,
		getBearerToken,
		storeUserName,
		preloadImage: preload,
		pauseAnalytics: () => setAnalyticsPaused(true),
		clearAccountState: () => ports.account.clearAccountState(),
		showNotice: (message, kind) => ports.account.showNotice(message, kind),
		fs: desktopFs,
		appDataDir,
		appVersion
	};
}
let deps = defaultDeps();

/** A bearer token was received but the vault did not keep it. */
export class TokenNotStoredError extends Error {
	constructor(cause: unknown) {
		super(`Bearer token non enregistré : ${errorText(cause)}`);
		this.name = 'TokenNotStoredError';
	}
}

// --- browser sign-in -----------------------------------------------------------------------

let pending: { state: string; at: number } | null = null;

function base64Url(bytes: Uint8Array): string {
	let bin = '';
	for (const b of bytes) bin += String.fromCharCode(b);
	return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function signInPageUrl(state: string): string {
	return `${accountServiceBase()}/auth/desktop?redirect_url=${encodeURIComponent(`velmaris://auth/callback/${state}`)}`;
}

export async function startSignIn(): Promise<void> {
	if (!pending || deps.now() - pending.at > PENDING_TTL_MS) pending = { state: base64Url(deps.randomBytes(24)), at: deps.now() };
	await deps.openUrl(signInPageUrl(pending.state));
}

async function exchangeOneTimeToken(oneTimeToken: string): Promise<string> {
	const res = await deps.fetch(`${accountServiceBase()}/api/auth/one-time-token/verify`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: JSON.stringify({ token: oneTimeToken })
	});
	if (!res.ok) throw new Error(`Échec de l'échange du token OTT: ${res.status}`);
	const body = (await res.json().catch(() => null)) as { session?: { token?: unknown } } | null;
	const token = body?.session?.token;
	if (typeof token !== 'string' || token === '') throw new Error('Bearer token introuvable dans la réponse OTT');
	return token;
}

function toUser(raw: unknown): User | null {
	if (typeof raw !== 'object' || raw === null) return null;
	const u = raw as Record<string, unknown>;
	const text = (v: unknown) => (typeof v === 'string' ? v : '');
	const user: User = {
		id: text(u.id),
		name: text(u.name) || text(u.email) || 'Utilisateur',
		email: text(u.email)
	};
	if (typeof u.image === 'string' && u.image !== '') user.image = u.image;
	return user;
}

export async function fetchSessionUser(bearer: string): Promise<User | null> {
	try {
		const res = await deps.fetch(`${accountServiceBase()}/api/auth/get-session`, { headers: { Authorization: `Bearer ${bearer}` } });
		if (!res.ok) return null;
		const body = (await res.json()) as { user?: unknown } | null;
		return toUser(body?.user);
	} catch {
		return null;
	}
}

export type SignInReturn = { kind: 'ignored' } | { kind: 'authenticated'; user: User | null };

export async function handleSignInReturn(url: string, options: { onExchangeStart?: () => void } = {}): Promise<SignInReturn> {
	let u: URL;
	try {
		u = new URL(url);
	} catch {
		return { kind: 'ignored' };
	}
	const m = u.host === 'auth' ? STATE_PATH.exec(u.pathname) : null;
	const oneTime = u.searchParams.get('token');
	if (!m || oneTime === null) return { kind: 'ignored' };
	const state = m[1];
	if (!state || !pending || pending.state !== state || deps.now() - pending.at > PENDING_TTL_MS) {
		console.warn('[auth] retour de connexion ignoré : aucune connexion en attente ne lui correspond');
		return { kind: 'ignored' };
	}
	pending = null;
	options.onExchangeStart?.();
	const bearer = await exchangeOneTimeToken(oneTime);
	try {
		await deps.storeBearerToken(bearer);
	} catch (err) {
		throw new TokenNotStoredError(err);
	}
	return { kind: 'authenticated', user: await fetchSessionUser(bearer) };
}

export function subscribeDeepLinks(callback: (url: string) => void): Promise<UnlistenFn> {
	return onDeepLink((urls) => urls.forEach((u) => callback(u)));
}

export async function currentDeepLinks(): Promise<string[]> {
	try {
		return (await getCurrentDeepLinks()) ?? [];
	} catch {
		return [];
	}
}

// --- controller (main window) ----------------------------------------------------------------

function setState(patch: Partial<SignInState>): void {
	signInState.update((s) => ({ ...s, ...patch }));
}

async function openBrowser(): Promise<void> {
	try {
		await startSignIn();
	} catch {
		if (get(signInState).status === 'waiting') setState({ status: 'error', error: MESSAGES.browser });
	}
}

export async function beginSignIn(): Promise<void> {
	const { status } = get(signInState);
	if (status !== 'idle' && status !== 'error') return;
	setState({ status: 'waiting', user: null, error: null });
	await openBrowser();
}

export async function reopenSignInBrowser(): Promise<void> {
	if (get(signInState).status === 'waiting') await openBrowser();
}

export function acknowledgeSignIn(): void {
	if (get(signInState).status === 'success') setState({ status: 'idle' });
}

export function cancelSignIn(): void {
	const { status } = get(signInState);
	if (status === 'waiting' || status === 'error') setState({ status: 'idle' });
}

/** Return handling of the root layout's deep-link wiring. */
export async function handleSignInUrl(url: string): Promise<void> {
	let result: SignInReturn;
	try {
		result = await handleSignInReturn(url, { onExchangeStart: () => setState({ status: 'verifying', error: null }) });
	} catch (err) {
		setState({ status: 'error', error: err instanceof TokenNotStoredError ? MESSAGES.tokenNotStored : MESSAGES.server });
		return;
	}
	if (result.kind === 'ignored') return;
	const user = result.user;
	if (!user) {
		setState({ status: 'error', error: MESSAGES.noProfile });
		return;
	}
	await deps.storeUserName(user.name);
	currentUser.set(user);
	const avatar = resolveAccountUrl(user.image);
	if (avatar) await deps.preloadImage(avatar, 600);
	setState({ status: 'success', user });
}

export async function signOut(): Promise<void> {
	try {
		await deps.deleteBearerToken();
	} catch (err) {
		console.error('[auth] deleteBearerToken failed during signOut:', err);
	}
	deps.pauseAnalytics();
	currentUser.set(null);
	deps.clearAccountState();
	deps.showNotice(MESSAGES.signedOut, 'info');
}

/**
 * The start's session restore (the splash page runs it): the stored token's user, or nothing;
 * a token the account service refuses is deleted.
 */
export async function restoreSession(): Promise<User | null> {
	const token = await deps.getBearerToken();
	if (!token) return null;
	const user = await fetchSessionUser(token);
	if (!user) await deps.deleteBearerToken().catch((err) => console.error('[auth] deleteBearerToken failed:', err));
	return user;
}

// --- session lock ------------------------------------------------------------------------------

async function lockPath(): Promise<string> {
	return `${await deps.appDataDir()}/${SESSION_LOCK_FILE}`;
}

export async function initSession(): Promise<void> {
	try {
		const path = await lockPath();
		if (await deps.fs.exists(path)) {
			try {
				JSON.parse(await deps.fs.readText(path));
			} catch {
				// An unreadable lock still tells of a session that did not end.
			}
			lastSessionCrashed.set(true);
		}
		const version = await deps.appVersion().catch(() => 'unknown');
		await deps.fs.writeText(path, JSON.stringify({ startedAt: new Date(deps.now()).toISOString(), appVersion: version || 'unknown' }, null, 2));
	} catch (err) {
		console.error('[session-store] initSession failed:', err);
	}
}

export async function endSession(): Promise<void> {
	try {
		const path = await lockPath();
		if (await deps.fs.exists(path)) await deps.fs.remove(path);
	} catch (err) {
		console.error('[session-store] endSession failed:', err);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<SignInDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		pending = null;
		deps = defaultDeps();
		currentUser.set(null);
		lastSessionCrashed.set(false);
		signInState.set({ status: 'idle', user: null, error: null });
	}
};
