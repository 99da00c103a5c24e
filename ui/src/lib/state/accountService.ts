// The account service's base address: one setting shared by the sign-in page, the account
// endpoints, the analytics endpoint and the cloud interface. A value stored under the local
// storage key "velmaris:accountServiceUrl" (set by a studio's deployment, or by the tests to
// point at a local stand-in) takes the place of the built-in address.
export const DEFAULT_ACCOUNT_SERVICE_URL = 'https://compte.velmaris.app';
export const ACCOUNT_SERVICE_KEY = 'velmaris:accountServiceUrl';

export function accountServiceBase(): string {
	try {
		const stored = typeof localStorage !== 'undefined' ? localStorage.getItem(ACCOUNT_SERVICE_KEY) : null;
		if (stored && /^https?:\/\//i.test(stored)) return stored.replace(/\/+$/, '');
	} catch {
		// Storage unavailable: the built-in address.
	}
	return DEFAULT_ACCOUNT_SERVICE_URL;
}

/** The origin of an address ("ws:" as "http:", "wss:" as "https:"), or null when it does not parse. */
export function originOf(address: string, base?: string): string | null {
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
