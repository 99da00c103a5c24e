import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, avatarColorIndex, avatarInk, localPoint, resolveTheme } from './theme';
import { readFileSync } from 'node:fs';

const tokens = readFileSync('src/lib/shell/tokens.css', 'utf8');

describe('themes', () => {
	afterEach(() => vi.restoreAllMocks());
	it.each([
		['dark', false, 'dark'],
		['light', false, 'light'],
		['lumira', true, 'lumira'],
		['system', true, 'light'],
		['system', false, 'dark']
	] as const)('%s (system light: %s) → %s', (pref, light, resolved) => {
		expect(resolveTheme(pref, light)).toBe(resolved);
	});

	it('stores the preference and sets data-theme', () => {
		applyTheme('light')();
		expect(localStorage.getItem('vm-theme')).toBe('light');
		expect(document.documentElement.getAttribute('data-theme')).toBe('light');
		applyTheme('lumira');
		expect(document.documentElement.getAttribute('data-theme')).toBe('lumira');
	});

	it('defines every colour token for dark and the light and lumira overrides', () => {
		const block = (selector: string) => tokens.slice(tokens.indexOf(selector), tokens.indexOf('}', tokens.indexOf(selector)));
		const dark = block(':root {');
		const light = block(":root[data-theme='light']");
		const lumira = block(":root[data-theme='lumira']");
		expect(dark).toContain('--vm-canvas: #08090f;');
		expect(dark).toContain('--vm-accent: oklch(54.1% 0.281 293);');
		expect(light).toContain('--vm-canvas: #f1effd;');
		expect(light).toContain('--vm-ink: #201b33;');
		expect(light).toContain('color-scheme: light;');
		expect(lumira).toContain('--vm-accent: #dfe4ec;');
		expect(lumira).toContain('color-scheme: dark;');
		expect(dark).toContain('--vm-z-titlebar: 10000;');
		expect(dark).toContain("--vm-font-display: 'Syne', sans-serif;");
	});
});

describe('avatars and zoom', () => {
	it('hashes ids into twelve hues; an empty id uses the first', () => {
		expect(avatarColorIndex('')).toBe(0);
		expect(avatarColorIndex('a')).toBe(97 % 12);
		expect(avatarColorIndex('user-123')).toBeLessThan(12);
	});
	it('picks the ink by lightness', () => {
		expect(avatarInk('oklch(0.62 0.15 30)')).toBe('#fff');
		expect(avatarInk('oklch(70% 0.1 30)')).toBe('var(--vm-canvas)');
	});
	it('maps a pointer under 125 % zoom', () => {
		expect(localPoint({ left: 0, top: 0 }, { clientX: 100, clientY: 0 }, 1.25, 'viewport').x).toBe(80);
		expect(localPoint({ left: 10, top: 0 }, { clientX: 125, clientY: 0 }, 1.25, 'layout').x).toBe(90);
	});
});
