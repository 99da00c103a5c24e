// Theme resolution and application, the root zoom probes and the pointer maths under zoom.
import { getCurrentWindow } from '../desktop/appWindow';
import type { ReducedMotionOverride, ThemePreference } from './ports';

export type ResolvedTheme = 'dark' | 'light' | 'lumira';

export const THEME_OPTIONS: { id: ThemePreference; label: string; meta: string }[] = [
	{ id: 'dark', label: 'Sombre', meta: 'par défaut' },
	{ id: 'light', label: 'Clair', meta: 'fond blanc' },
	{ id: 'system', label: 'Système', meta: "suit l'ordinateur" },
	{ id: 'lumira', label: 'Lumira', meta: 'édition argent' }
];

export const UI_SCALE_STEPS = [
	{ value: 1, label: 'Normale', meta: '100 %' },
	{ value: 1.1, label: 'Grande', meta: '110 %' },
	{ value: 1.25, label: 'Très grande', meta: '125 %' },
	{ value: 1.5, label: 'Maximale', meta: '150 %' }
];

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function systemPrefersLight(): boolean {
	try {
		return typeof window !== 'undefined' && !!window.matchMedia?.(LIGHT_QUERY).matches;
	} catch {
		return false;
	}
}

export function resolveTheme(pref: ThemePreference, prefersLight = systemPrefersLight()): ResolvedTheme {
	if (pref === 'system') return prefersLight ? 'light' : 'dark';
	return pref === 'light' || pref === 'lumira' ? pref : 'dark';
}

function paint(pref: ThemePreference, resolved: ResolvedTheme): void {
	document.documentElement.setAttribute('data-theme', resolved);
	const frame = pref === 'system' ? null : resolved === 'light' ? 'light' : 'dark';
	getCurrentWindow()
		.setTheme(frame)
		.catch(() => {});
}

/** Applies a preference; the answer stops following the system scheme. */
export function applyTheme(pref: ThemePreference): () => void {
	try {
		localStorage.setItem('vm-theme', pref);
	} catch {
		// storage unavailable: the next start paints dark first
	}
	paint(pref, resolveTheme(pref));
	if (pref !== 'system' || typeof window === 'undefined' || !window.matchMedia) return () => {};
	const query = window.matchMedia(LIGHT_QUERY);
	const onChange = () => paint('system', resolveTheme('system', query.matches));
	query.addEventListener('change', onChange);
	return () => query.removeEventListener('change', onChange);
}

export function prefersReducedMotion(override: ReducedMotionOverride): boolean {
	if (override === 'on') return true;
	if (override === 'off') return false;
	try {
		return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
	} catch {
		return false;
	}
}

function probe(style: string, measure: (el: HTMLElement) => number): number {
	const el = document.createElement('div');
	el.setAttribute('style', `position:fixed;visibility:hidden;pointer-events:none;left:0;top:0;zoom:2;${style}`);
	document.body.appendChild(el);
	try {
		return measure(el);
	} finally {
		el.remove();
	}
}

/** "viewport" when the engine reports rectangles in zoomed pixels. */
export function probeRectZoom(): 'viewport' | 'layout' {
	const ratio = probe('width:100px;height:1px', (el) => {
		const computed = parseFloat(getComputedStyle(el).width);
		if (!(computed > 0)) return NaN;
		return el.getBoundingClientRect().width / computed;
	});
	const mode = Number.isFinite(ratio) && ratio >= 1.5 ? 'viewport' : 'layout';
	document.documentElement.classList.toggle('vm-rect-viewport', mode === 'viewport');
	return mode;
}

/** "unzoomed" when viewport heights are not adjusted by zoom. */
export function probeViewportHeightZoom(): 'unzoomed' | 'zoom-adjusted' {
	const inner = window.innerHeight;
	const ratio = probe('width:1px;height:100vh', (el) => (inner > 0 ? el.offsetHeight / inner : NaN));
	const mode = Number.isFinite(ratio) && ratio >= 0.75 ? 'unzoomed' : 'zoom-adjusted';
	document.documentElement.classList.toggle('vm-vh-unzoomed', mode === 'unzoomed');
	return mode;
}

const guard = (s: number) => (Number.isFinite(s) && s > 0 ? s : 1);

export function localPoint(
	rect: { left: number; top: number },
	ev: { clientX: number; clientY: number },
	scale: number,
	mode: 'viewport' | 'layout'
): { x: number; y: number } {
	const s = guard(scale);
	if (mode === 'viewport') return { x: (ev.clientX - rect.left) / s, y: (ev.clientY - rect.top) / s };
	return { x: ev.clientX / s - rect.left, y: ev.clientY / s - rect.top };
}

export const AVATAR_HUES = [0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 310, 330];

export function avatarColorIndex(id: string): number {
	let h = 0;
	for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
	return h % 12;
}

export const avatarColor = (id: string) => `oklch(0.62 0.15 ${AVATAR_HUES[avatarColorIndex(id)]})`;

export function avatarInk(colour: string): string {
	const m = colour.match(/^oklch\(\s*([\d.]+)(%?)/i);
	if (!m) return '#fff';
	const l = Number(m[1]) / (m[2] ? 100 : 1);
	return l >= 0.66 ? 'var(--vm-canvas)' : '#fff';
}
