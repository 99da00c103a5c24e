// Colours the back end and the band canvases can take: OKLab and OKLCH functions (which the
// theme may hand us) turned into rgba(), and any CSS colour read as red, green and blue.

const COLOR_FN = /ok(lab|lch)\(([^)]*)\)/gi;

function component(text: string): number {
	const t = text.trim();
	if (t.endsWith('%')) return Number(t.slice(0, -1)) / 100;
	return Number(t.replace(/deg$/i, ''));
}

const toByte = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 255);
const gamma = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);

/** OKLab (L, a, b) to sRGB bytes, through the published OKLab matrices. */
function oklabToRgb(L: number, a: number, b: number): [number, number, number] {
	const l_ = L + 0.3963377774 * a + 0.2158037573 * b;
	const m_ = L - 0.1055613458 * a - 0.0638541728 * b;
	const s_ = L - 0.0894841775 * a - 1.291485548 * b;
	const l = l_ ** 3;
	const m = m_ ** 3;
	const s = s_ ** 3;
	const r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
	const g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
	const bl = -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s;
	return [toByte(gamma(r)), toByte(gamma(g)), toByte(gamma(bl))];
}

function convert(kind: string, body: string): string {
	const [main, alphaText] = body.split('/');
	const parts = main.trim().split(/[\s,]+/).filter((p) => p !== '');
	if (parts.length < 3) return 'rgba(0, 0, 0, 1)';
	const [L, x, y] = parts.map(component);
	let a = x;
	let b = y;
	if (kind.toLowerCase() === 'lch') {
		const h = (y * Math.PI) / 180;
		a = x * Math.cos(h);
		b = x * Math.sin(h);
	}
	const alpha = alphaText === undefined ? 1 : Math.min(1, Math.max(0, component(alphaText)));
	const [r, g, bl] = oklabToRgb(L, a, b).map((v) => (Number.isFinite(v) ? v : 0));
	return `rgba(${r}, ${g}, ${bl}, ${Number.isFinite(alpha) ? alpha : 1})`;
}

/** Every oklab() and oklch() of a CSS text replaced by rgba(); the rest unchanged. */
export function resolveCssColors(text: string): string {
	return String(text ?? '').replace(COLOR_FN, (_m, kind: string, body: string) => convert(kind, body));
}

let probe: CanvasRenderingContext2D | null = null;

/** Red, green and blue of a CSS colour: hex read directly, anything else painted on a 1 × 1 canvas. */
export function parseRgb(color: string): [number, number, number] {
	const hex = /^#([0-9a-f]{6}|[0-9a-f]{3})$/i.exec(String(color ?? '').trim());
	if (hex) {
		const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
		return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
	}
	if (typeof document === 'undefined') return [0, 0, 0];
	probe ??= document.createElement('canvas').getContext('2d', { willReadFrequently: true });
	if (!probe) return [0, 0, 0];
	probe.clearRect(0, 0, 1, 1);
	probe.fillStyle = '#000';
	probe.fillStyle = resolveCssColors(color);
	probe.fillRect(0, 0, 1, 1);
	const d = probe.getImageData(0, 0, 1, 1).data;
	return [d[0], d[1], d[2]];
}
