import type { Reroute } from '@sveltejs/kit';

// The main window opens "index.html" (the page file itself); it is the home route.
export const reroute: Reroute = ({ url }) => {
	if (url.pathname === '/index.html') return '/';
};
