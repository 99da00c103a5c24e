// The About dialog's fixed content and its link targets.

const WAVE_HEIGHTS = [22, 48, 68, 82, 94, 76, 58, 90, 70, 52, 84, 44, 26];
export const waveBars = () => WAVE_HEIGHTS.map((height, index) => ({ index, height, delay: index * 0.07 }));

export function aboutLinks(site: string): { label: string; url: string }[] {
	const base = site.replace(/\/+$/, '');
	return [
		{ label: 'Documentation', url: `${base}/docs` },
		{ label: 'Site web', url: base },
		{ label: 'Donner un feedback', url: `${base}/beta` }
	];
}

export const CREDITS =
	'Correction orthographique : dictionnaire français Dicollecte (MPL-2.0), moteur nspell (MIT). Correction grammaticale : LanguageTool (LGPL), runtime OpenJDK (GPL v2 + Classpath Exception).';
