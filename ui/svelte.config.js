import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// Pure single-page build: the desktop host serves these files from the
		// executable and answers every unknown path with index.html.
		adapter: adapter({
			pages: 'build',
			assets: 'build',
			fallback: 'index.html',
			precompress: false,
			strict: true
		}),
		// Relative asset URLs would break on nested routes under the custom
		// scheme; absolute /_app/... paths resolve the same from every page.
		paths: { relative: false }
	}
};

export default config;
