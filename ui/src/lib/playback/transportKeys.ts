// The keyboard of a transport bar, as a plain function of the key and where the focus is.
export type TransportAction =
	| 'exit-fullscreen'
	| 'exit-windowed'
	| 'toggle-fullscreen'
	| 'toggle-play'
	| 'toggle-mute'
	| 'back'
	| 'forward'
	| 'volume-up'
	| 'volume-down';

interface FocusLike {
	tagName?: string;
	type?: string;
	isContentEditable?: boolean;
	closest?(selector: string): unknown;
}

const POPUP = '[role="menu"], [role="listbox"], [role="combobox"], [role="dialog"], [data-popup]';
const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

export function transportKeyAction(
	key: string,
	target: FocusLike | null,
	state: { fullscreen: boolean; windowed: boolean }
): TransportAction | null {
	if (target?.closest?.(POPUP)) return null;
	const tag = target?.tagName?.toUpperCase();
	const input = tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!target?.isContentEditable;
	const range = tag === 'INPUT' && target?.type === 'range';
	if (input && (!range || ARROWS.has(key))) return null;
	switch (key) {
		case 'Escape':
			return state.fullscreen ? 'exit-fullscreen' : state.windowed ? 'exit-windowed' : null;
		case 'f':
		case 'F':
			return 'toggle-fullscreen';
		case ' ':
		case 'k':
		case 'K':
			return 'toggle-play';
		case 'm':
		case 'M':
			return 'toggle-mute';
		case 'ArrowLeft':
			return 'back';
		case 'ArrowRight':
			return 'forward';
		case 'ArrowUp':
			return 'volume-up';
		case 'ArrowDown':
			return 'volume-down';
		default:
			return null;
	}
}

/** "mm:ss", or "h:mm:ss" from one hour. */
export function clockText(seconds: number): string {
	const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
	const h = Math.floor(s / 3600);
	const m = Math.floor((s % 3600) / 60);
	const ss = String(s % 60).padStart(2, '0');
	return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${String(m).padStart(2, '0')}:${ss}`;
}

export const STUTTER_TEXTS = {
	title: 'Lecture saccadée',
	body: ' : une version allégée de la vidéo rendrait la lecture plus fluide.',
	action: 'Générer un proxy…',
	dismiss: 'Ignorer la suggestion de proxy'
} as const;
