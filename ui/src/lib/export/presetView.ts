// How a preset reads on one line and how its miniature is laid out: frame, band, lanes,
// playhead and the inks that stay readable on the band's background.

type PresetLike = Record<string, unknown>;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A number field: absent, null or empty text gives the fallback; numeric text counts. */
function readNumber(value: unknown, fallback: number): number {
	if (value === undefined || value === null || value === '') return fallback;
	if (typeof value === 'number') return Number.isFinite(value) ? value : fallback;
	if (typeof value === 'string') {
		const n = Number(value);
		return Number.isFinite(n) ? n : fallback;
	}
	return fallback;
}

const laneFactor = (p: PresetLike) => clamp(readNumber(p.previewLaneScale, 2), 0.5, 4);

export function presetSummary(preset: PresetLike): string {
	const parts = [
		preset.previewTimelinePosition === 'top' ? 'Timeline en haut' : 'Timeline en bas',
		`ligne ${Math.round(56 * laneFactor(preset))} px`,
		typeof preset.previewPlayheadPosition === 'number'
			? `tête de lecture ${preset.previewPlayheadPosition} %`
			: 'tête de lecture 25 %'
	];
	if (preset.previewOverlayBand === true) parts.push('par-dessus');
	if (preset.previewShowTrackNames === true) parts.push('noms');
	if (preset.previewShowTicks === true) parts.push('ticks');
	return parts.join(' · ');
}

/** Relative luminance of a "#rrggbb" colour; anything else counts as black. */
function luminance(colour: unknown): number {
	const hex = typeof colour === 'string' ? colour.replace(/^#/, '') : '';
	if (!/^[0-9a-fA-F]{6}/.test(hex)) return 0;
	const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
	return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export interface BandInks {
	firstCue: string;
	cue: string;
	line: string;
	separator: string;
}

export function bandInks(background: unknown): BandInks {
	return luminance(background) > 0.6
		? { firstCue: 'rgba(0,0,0,0.55)', cue: 'rgba(0,0,0,0.30)', line: 'rgba(0,0,0,0.12)', separator: 'rgba(0,0,0,0.18)' }
		: { firstCue: 'rgba(255,255,255,0.62)', cue: 'rgba(255,255,255,0.32)', line: 'rgba(255,255,255,0.14)', separator: 'rgba(255,255,255,0.10)' };
}

export interface MiniatureLayout {
	width: number;
	height: number;
	videoBg: string;
	blur: boolean;
	/** Band height and its distance from its edge, percent of the frame height. */
	bandPct: number;
	offsetPct: number;
	top: boolean;
	overlay: boolean;
	bandBg: string;
	/** Ruler and lane weights inside the band (flex ratios). */
	ruler: number;
	lane: number;
	ticks: boolean;
	trackNames: boolean;
	roleBadge: boolean;
	playheadPct: number;
	playheadPx: number;
	playheadColor: string;
	inks: BandInks;
	watermark: { src: string; leftPct: number; topPct: number; widthPct: number; opacity: number } | null;
}

export function miniatureLayout(preset: PresetLike, height = 72): MiniatureLayout {
	const format = preset.previewVideoFormat;
	const aspect = format === '9:16' ? 9 / 16 : format === '1:1' ? 1 : 16 / 9;
	const reference = format === '9:16' ? 1920 : 1080;
	const ticks = preset.previewShowTicks === true;
	const lanes = laneFactor(preset);
	const rulerFactor = 1 + (Math.max(1, lanes) - 1) * 0.75;
	const lane = 56 * lanes;
	const ruler = ticks ? 24 * rulerFactor : 0;
	const bandPct = clamp(((2 * lane + ruler) / reference) * 100, 8, 60);
	const width = Math.round(height * aspect);

	const pos = preset.previewPlayheadPosition;
	const playheadPct =
		pos === 'center' ? 50 : pos === 'end' ? 83 : pos === 'start' ? 17 : clamp(readNumber(pos, 25), 0, 100);
	const bandBg = typeof preset.previewTimelineBgColor === 'string' ? preset.previewTimelineBgColor : '#0d0e14';

	const wm = preset.previewWatermark as Record<string, unknown> | null | undefined;
	const watermark =
		wm && typeof wm === 'object' && wm.enabled === true && typeof wm.imageData === 'string' && wm.imageData !== ''
			? {
					src: wm.imageData,
					leftPct: readNumber(wm.xPct, 0),
					topPct: readNumber(wm.yPct, 0),
					widthPct: readNumber(wm.widthPct, 0),
					opacity: readNumber(wm.opacity, 100) / 100
				}
			: null;

	return {
		width,
		height,
		videoBg: typeof preset.previewVideoBgColor === 'string' ? preset.previewVideoBgColor : '#000000',
		blur: preset.previewVideoBgMode === 'blur',
		bandPct,
		offsetPct: clamp(readNumber(preset.previewTimelineOffset, 0), 0, 40),
		top: preset.previewTimelinePosition === 'top',
		overlay: preset.previewOverlayBand === true,
		bandBg,
		ruler,
		lane,
		ticks,
		trackNames: preset.previewShowTrackNames === true,
		roleBadge: preset.previewShowRoleBadge !== false,
		playheadPct,
		playheadPx: Math.max(1, readNumber(preset.previewPlayheadWidth, 4) * 0.75),
		playheadColor: typeof preset.previewPlayheadColor === 'string' ? preset.previewPlayheadColor : '#c084fc',
		inks: bandInks(bandBg),
		watermark
	};
}
