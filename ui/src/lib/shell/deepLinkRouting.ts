// Where a "velmaris://" link goes once the main window is wired: collaboration join links to
// the join flow, everything else to the sign-in return handling (which ignores what it does
// not recognise).
import type { DeepLinkPort } from './ports';

const JOIN_LINK = /^velmaris:\/\/join\/[^/?#&\s"']+/i;

function isJoinLink(url: string): boolean {
	return JOIN_LINK.test(url);
}

export function routeDeepLink(url: string, port: DeepLinkPort): void {
	if (isJoinLink(url)) port.join(url);
	else port.signInReturn(url);
}

/** The join link among the URLs the application was started with, if any. */
export function firstJoinLink(urls: readonly string[]): string | null {
	return urls.find(isJoinLink) ?? null;
}
