// The interface is a static single-page app served from the executable:
// no server rendering and no prerendered pages, index.html boots every route.
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;

// The main window's part of the layout is loaded before the layout renders, and only outside the
// splash window: the splash page's first paint waits for none of the editor's code. A window
// never changes between the two, so the load does not run again on navigation.
export const load: LayoutLoad = async ({ url, untrack }) => {
	const splash = untrack(() => url.pathname.startsWith('/splashscreen'));
	return { main: splash ? null : await import('$lib/app/mainShell') };
};
