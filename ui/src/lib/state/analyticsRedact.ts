// The cleaning of texts recorded with error events: secrets, e-mail addresses, user folders and
// file names never leave the machine. The onboarding promises that project names are not shared,
// so a path keeps neither its user folder, nor the folders under it, nor its final name.

const rules: [RegExp, string | ((...m: string[]) => string)][] = [
	[/Bearer\s+[A-Za-z0-9._~+/-]+=*/gi, 'Bearer ***'],
	[/eyJ[A-Za-z0-9._-]{10,}/g, '***jwt***'],
	[/(^|[^A-Za-z0-9_])(token|ott|access_token|x-amz-signature|x-amz-credential|x-amz-security-token)=[^&\s]*/gi, '$1$2=***'],
	[/([?&]code)=[^&\s]*/gi, '$1=***'],
	[/(velmaris:\/\/join\/)[^?#&\s/]+/gi, '$1***'],
	[/([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*@([A-Za-z0-9.-]+\.[A-Za-z]{2,})/g, '$1***@$2'],
	// A drive path's user folder ("C:\Users\name…"): the rest of the path goes too.
	[/(^|[^A-Za-z])[A-Za-z]:[\\/]+Users[\\/]+[^\\/\s"'<>|]+(?:[\\/][^\s"'<>|]*)?/gi, '$1~/…'],
	// URL-encoded home folders (with "%2F" or "%5C" separators and an optional encoded drive).
	[/(?:[A-Za-z]%3A)?(?:%2F|%5C)(?:Users|home)(?:%2F|%5C)[^%\s&]+(?:%2F|%5C)[^\s&"']*/gi, '~/…'],
	// "/home/name/…" and "/Users/name/…" at the start of a path.
	[/(^|[^A-Za-z0-9_.-])\/(?:Users|home)\/[^/\s"'<>]+(?:\/[^\s"'<>]*)?/g, '$1~/…']
];

/** A quoted path (the back end's error texts quote them) may hold spaces: it is reduced whole. */
const QUOTED_PATH = /"(\/[^"]*)"/g;
/** Any other path keeps its folders but loses a final name that has an extension. */
const FILE_NAME = /([^\s"'<>]*\/)[^/\s"'<>]+\.[A-Za-z0-9]{1,8}(?=$|[\s"'),:;])/g;

function reducePath(path: string): string {
	if (/^\/(?:home|Users)\//.test(path)) return '~/…';
	return path.slice(0, path.lastIndexOf('/') + 1) + '…';
}

export function redactText(text: string): string {
	let out = text.replace(QUOTED_PATH, (_m, path: string) => `"${reducePath(path)}"`);
	for (const [re, to] of rules) out = out.replace(re, to as string);
	return out.replace(FILE_NAME, '$1…');
}

export function cut(text: string | null | undefined, max: number): string | null {
	if (typeof text !== 'string') return null;
	return redactText(text.length > max ? text.slice(0, max) : text);
}

/** The route of an address: its fragment, else its path. */
export function routeOf(address: string): string {
	try {
		const u = new URL(address);
		return u.hash ? u.hash : u.pathname;
	} catch {
		return '';
	}
}
