// The two inline scripts of app.html run before any module, so they are tested
// here from the page's own text, exactly as the web view will run them.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import html from './app.html?raw';

const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const [themeScript, bootErrorScript] = scripts;

function run(code: string) {
	new Function(code)();
}

describe('host page', () => {
	it('holds the background style and the two boot scripts, in that order, before the head links', () => {
		expect(html).toMatch(/<html lang="fr" class="dark">/);
		expect(scripts).toHaveLength(2);
		const style = html.indexOf('<style>');
		const head = html.indexOf('%sveltekit.head%');
		expect(style).toBeGreaterThan(-1);
		expect(style).toBeLessThan(html.indexOf('<script>'));
		expect(html.lastIndexOf('</script>')).toBeLessThan(head);
		expect(html).toContain('background: #08090f');
	});
});

describe('theme before first paint', () => {
	let prefersLight = false;
	beforeEach(() => {
		document.documentElement.removeAttribute('data-theme');
		localStorage.clear();
		prefersLight = false;
		vi.stubGlobal('matchMedia', (query: string) => ({
			matches: query === '(prefers-color-scheme: light)' && prefersLight
		}));
	});
	afterEach(() => {
		vi.unstubAllGlobals();
	});

	it.each([
		[null, false, 'dark'],
		['light', false, 'light'],
		['lumira', true, 'lumira'],
		['dark', true, 'dark'],
		['system', true, 'light'],
		['system', false, 'dark'],
		['LIGHT', false, 'dark'],
		['garbage', true, 'dark']
	])('vm-theme %j with a light system scheme %s → %s', (saved, light, expected) => {
		if (saved !== null) localStorage.setItem('vm-theme', saved);
		prefersLight = light;
		run(themeScript);
		expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
	});

	it('stays dark when storage is unavailable', () => {
		const original = Object.getOwnPropertyDescriptor(window, 'localStorage');
		Object.defineProperty(window, 'localStorage', {
			configurable: true,
			get() {
				throw new DOMException('denied', 'SecurityError');
			}
		});
		try {
			prefersLight = true;
			run(themeScript);
			expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
		} finally {
			if (original) Object.defineProperty(window, 'localStorage', original);
		}
	});
});

describe('boot error capture', () => {
	const sent: { cmd: string; args: { level: number; message: string; location: string } }[] = [];

	beforeAll(() => {
		window.webkit = {
			messageHandlers: {
				velmaris: {
					postMessage: async (message: string) => {
						sent.push(JSON.parse(message));
						return '{"ok":null}';
					}
				}
			}
		};
		run(bootErrorScript);
	});
	beforeEach(() => {
		sent.length = 0;
	});

	function violation(fields: Record<string, string>) {
		const ev = new Event('securitypolicyviolation');
		Object.assign(ev, { disposition: 'enforce', ...fields });
		document.dispatchEvent(ev);
	}

	it('reports a resource that failed to load with its URL', () => {
		const img = document.createElement('img');
		img.src = 'http://localhost/_app/immutable/assets/missing.png';
		document.body.appendChild(img);
		img.dispatchEvent(new Event('error'));
		expect(sent).toEqual([
			{
				cmd: 'plugin:log|log',
				args: {
					level: 5,
					message: '[boot-error] resource failed: http://localhost/_app/immutable/assets/missing.png',
					location: window.location.pathname
				}
			}
		]);
		img.remove();
	});

	it('reports script errors and unhandled rejections at level 5', () => {
		const error = new ErrorEvent('error', { message: 'x is not defined', filename: 'app.js', lineno: 12 });
		window.dispatchEvent(error);
		const rejection = new Event('unhandledrejection');
		Object.assign(rejection, { reason: 'nope' });
		window.dispatchEvent(rejection);
		expect(sent.map((m) => [m.args.level, m.args.message])).toEqual([
			[5, '[boot-error] window.onerror: x is not defined @ app.js:12'],
			[5, '[boot-error] unhandledrejection: nope']
		]);
	});

	it('reports each policy violation once, without the path or query of the blocked address', () => {
		violation({ effectiveDirective: 'connect-src', blockedURI: 'https://media.example.com/secret/a.mp4?token=abc' });
		violation({ effectiveDirective: 'connect-src', blockedURI: 'https://media.example.com/other' });
		violation({ effectiveDirective: 'img-src', blockedURI: 'https://media.example.com/x.png' });
		violation({ effectiveDirective: 'script-src-elem', blockedURI: '' });
		violation({ effectiveDirective: 'script-src', blockedURI: 'eval', disposition: 'report' });
		violation({ effectiveDirective: 'media-src', blockedURI: 'velmaris-media:/home/user/film.mp4' });
		expect(sent.map((m) => [m.args.level, m.args.message])).toEqual([
			[4, '[csp] violation connect-src https://media.example.com'],
			[4, '[csp] violation img-src https://media.example.com'],
			[4, '[csp] violation script-src-elem inline'],
			[4, '[csp] violation script-src eval (report-only)'],
			[4, '[csp] violation media-src velmaris-media']
		]);
		expect(JSON.stringify(sent)).not.toContain('secret');
		expect(JSON.stringify(sent)).not.toContain('film');
	});

	it('does nothing without a bridge and never throws', () => {
		const saved = window.webkit;
		delete window.webkit;
		try {
			expect(() => window.dispatchEvent(new ErrorEvent('error', { message: 'm' }))).not.toThrow();
			expect(sent).toEqual([]);
		} finally {
			window.webkit = saved;
		}
	});
});
