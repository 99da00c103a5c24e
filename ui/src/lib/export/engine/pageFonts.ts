// The web fonts the page has loaded, as sources a worker can load the same faces from: a worker
// sees none of the page's fonts, and a tile it paints must draw what the page would draw.

export interface FontSource {
	family: string;
	/** The CSS `src` list, its URLs made absolute. */
	source: string;
	descriptors: { style: string; weight: string; stretch: string; unicodeRange: string };
}

const unquote = (s: string) => s.trim().replace(/^(["'])(.*)\1$/, '$2');

function weightOf(w: string): string {
	const t = w.trim().toLowerCase();
	return t === '' || t === 'normal' ? '400' : t === 'bold' ? '700' : t;
}

const rangeOf = (r: string) => (r.trim() === '' ? 'u+0-10ffff' : r.toLowerCase().replace(/\s+/g, ''));

function keyOf(family: string, d: FontSource['descriptors']): string {
	return [unquote(family), d.style.trim().toLowerCase() || 'normal', weightOf(d.weight), d.stretch.trim().toLowerCase() || 'normal', rangeOf(d.unicodeRange)].join('|');
}

/** `src` with each url() made absolute against `base`. */
export function absoluteSources(src: string, base: string): string {
	return src.replace(/url\(\s*(["']?)([^"')]+)\1\s*\)/g, (whole, _q: string, url: string) => {
		try {
			return `url("${new URL(url, base).href}")`;
		} catch {
			return whole;
		}
	});
}

/** The @font-face rules of `doc`'s style sheets whose faces the page has loaded. */
export function loadedPageFonts(doc: Document | undefined = globalThis.document): FontSource[] {
	if (!doc?.fonts || !doc.styleSheets) return [];
	const loaded = new Set<string>();
	for (const face of doc.fonts as unknown as Iterable<FontFace>) {
		if (face.status === 'loaded') loaded.add(keyOf(face.family, { style: face.style, weight: face.weight, stretch: face.stretch, unicodeRange: face.unicodeRange }));
	}
	if (loaded.size === 0) return [];
	const out: FontSource[] = [];
	const seen = new Set<string>();
	for (const sheet of Array.from(doc.styleSheets)) {
		let rules: CSSRuleList;
		try {
			rules = sheet.cssRules;
		} catch {
			continue;
		}
		for (const rule of Array.from(rules)) {
			if (!rule.cssText.startsWith('@font-face')) continue;
			const style = (rule as CSSFontFaceRule).style;
			const get = (name: string) => style.getPropertyValue(name);
			const family = unquote(get('font-family'));
			const descriptors = { style: get('font-style') || 'normal', weight: get('font-weight') || 'normal', stretch: get('font-stretch') || 'normal', unicodeRange: get('unicode-range') || 'U+0-10FFFF' };
			const key = keyOf(family, descriptors);
			const source = absoluteSources(get('src'), sheet.href ?? doc.baseURI);
			if (!loaded.has(key) || seen.has(`${key}|${source}`)) continue;
			seen.add(`${key}|${source}`);
			out.push({ family, source, descriptors });
		}
	}
	return out;
}
