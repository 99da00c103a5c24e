// The account service's base address: one setting shared by the sign-in page, the account
// endpoints, the analytics endpoint and the cloud interface. A value stored under the local
// storage key "velmaris:accountServiceUrl" (set by a studio's deployment, or by the tests to
// point at a local stand-in) takes the place of the built-in address.
//
// Once the host has told its deployment setting `cloudOrigin` (the origin its security policy
// lets the page's sockets reach), that origin rules: a stored address is kept only when it
// names the same origin, since any other would be blocked for the room's socket anyway.
export const DEFAULT_ACCOUNT_SERVICE_URL = 'https://compte.velmaris.app';
export const ACCOUNT_SERVICE_KEY = 'velmaris:accountServiceUrl';

let hostOrigin: string | null = null;

/** The host's `cloudOrigin`, read once at start. */
export function setHostCloudOrigin(origin: string | null): void {
	hostOrigin = origin && /^https?:\/\//i.test(origin) ? origin.replace(/\/+$/, '') : null;
}

function storedBase(): string | null {
	try {
		const stored = typeof localStorage !== 'undefined' ? localStorage.getItem(ACCOUNT_SERVICE_KEY) : null;
		if (stored && /^https?:\/\//i.test(stored)) return stored.replace(/\/+$/, '');
	} catch {
		// Storage unavailable: the built-in address.
	}
	return null;
}

export function accountServiceBase(): string {
	const stored = storedBase();
	if (hostOrigin) return stored && originOf(stored) === originOf(hostOrigin) ? stored : hostOrigin;
	return stored ?? DEFAULT_ACCOUNT_SERVICE_URL;
}

/** The origin of an address ("ws:" as "http:", "wss:" as "https:"), or null when it does not parse. */
function originOf(address: string, base?: string): string | null {
	try {
		const u = new URL(address, base);
		const scheme = u.protocol === 'ws:' ? 'http:' : u.protocol === 'wss:' ? 'https:' : u.protocol;
		return `${scheme}//${u.host}`;
	} catch {
		return null;
	}
}

export function sameOrigin(address: string, reference: string): boolean {
	const ref = originOf(reference);
	return ref !== null && originOf(address, reference) === ref;
}

export function isAccountServiceAddress(address: string): boolean {
	const base = originOf(accountServiceBase());
	return base !== null && originOf(address) === base;
}

/** Avatar addresses: absolute ones as they are, "/…" under the account service, else nothing. */
export function resolveAccountUrl(text: string | null | undefined): string | null {
	if (!text) return null;
	if (/^https?:\/\//i.test(text)) return text;
	if (text.startsWith('/')) return accountServiceBase() + text;
	return null;
}

export const cloudServiceBaseUrl = accountServiceBase;
export const resolveAvatarUrl = resolveAccountUrl;
