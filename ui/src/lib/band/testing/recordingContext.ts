// A 2D context that draws nothing and records every call and property write,
// so painters can be checked by what they asked for and in which order.

export interface RecordedCall {
	name: string;
	args: unknown[];
	/** Style state at the time of the call. */
	fillStyle: unknown;
	strokeStyle: unknown;
	lineWidth: unknown;
	font: unknown;
	tag: string | null;
}

export interface RecordingContext {
	ctx: CanvasRenderingContext2D;
	calls: RecordedCall[];
	/** Calls of one method, in order. */
	named(name: string): RecordedCall[];
	/** Labels every later call (the painter under way, for order checks). */
	setTag(tag: string | null): void;
	clear(): void;
}

export function createRecordingContext(charWidth = 6): RecordingContext {
	const calls: RecordedCall[] = [];
	const state: Record<string, unknown> = {
		fillStyle: '#000000',
		strokeStyle: '#000000',
		lineWidth: 1,
		font: '10px sans-serif',
		textAlign: 'start',
		textBaseline: 'alphabetic',
		letterSpacing: '0px',
		globalAlpha: 1,
		lineCap: 'butt'
	};
	const stack: Record<string, unknown>[] = [];
	let tag: string | null = null;
	const special: Record<string, (...a: unknown[]) => unknown> = {
		measureText: (text) => ({ width: String(text).length * charWidth, actualBoundingBoxLeft: 0, actualBoundingBoxRight: String(text).length * charWidth }),
		createLinearGradient: () => ({ addColorStop: () => {} }),
		save: () => stack.push({ ...state }),
		restore: () => {
			const s = stack.pop();
			if (s) Object.assign(state, s);
		}
	};
	const target = {} as Record<string, unknown>;
	const proxy = new Proxy(target, {
		get(_t, prop: string) {
			if (prop in state) return state[prop];
			if (prop === 'canvas') return { width: 1000, height: 300 };
			return (...args: unknown[]) => {
				calls.push({ name: prop, args, fillStyle: state.fillStyle, strokeStyle: state.strokeStyle, lineWidth: state.lineWidth, font: state.font, tag });
				return special[prop]?.(...args);
			};
		},
		set(_t, prop: string, value) {
			state[prop] = value;
			return true;
		},
		has(_t, prop: string) {
			return prop in state || typeof prop === 'string';
		}
	});
	return {
		ctx: proxy as unknown as CanvasRenderingContext2D,
		calls,
		named: (name) => calls.filter((c) => c.name === name),
		setTag: (t) => (tag = t),
		clear: () => (calls.length = 0)
	};
}
