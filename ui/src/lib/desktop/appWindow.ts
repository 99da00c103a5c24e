/**
 * The current window for the interface's own title bar: minimise, maximise, close, drag, full
 * screen, theme, and the window's events (resize, move, focus, close request, file drops).
 */
import { invoke, listen, type UnlistenFn } from '../ipc';

export interface PhysicalSize {
	width: number;
	height: number;
}
export interface PhysicalPosition {
	x: number;
	y: number;
}
export type Theme = 'light' | 'dark';

export type DragDropEvent =
	| { type: 'enter'; paths: string[]; position: PhysicalPosition }
	| { type: 'over'; position: PhysicalPosition }
	| { type: 'drop'; paths: string[]; position: PhysicalPosition }
	| { type: 'leave' };

export const WindowEvents = {
	resize: 'velmaris://resize',
	move: 'velmaris://move',
	focus: 'velmaris://focus',
	blur: 'velmaris://blur',
	closeRequested: 'velmaris://close-requested',
	dragEnter: 'velmaris://drag-enter',
	dragOver: 'velmaris://drag-over',
	dragDrop: 'velmaris://drag-drop',
	dragLeave: 'velmaris://drag-leave'
} as const;

/**
 * A close request of the page's window, as each of its handlers sees it. The window goes once
 * every handler has run and none held it back. A handler that must keep the window (unsaved
 * edits) calls `preventDefault()` before its first `await`: the host then knows the page answered
 * and waits for it; later the page closes the window with `destroy()`, or asks again with
 * `close()`. Without any answer the host ends the application after 10 s.
 */
export interface CloseRequestedEvent {
	preventDefault(): void;
	readonly defaultPrevented: boolean;
}

export type CloseRequestedHandler = (event: CloseRequestedEvent) => void | Promise<void>;

// One host subscription per page for every close handler of the page, so that all of them see
// the same request and one handler's hold keeps the window for the others too. Without any
// handler the page does not listen, and the host closes the window at once.
const closeHandlers = new Set<CloseRequestedHandler>();
let closeSubscription: { token: object; ready: Promise<UnlistenFn> } | null = null;

async function answerCloseRequest(): Promise<void> {
	let prevented = false;
	const event: CloseRequestedEvent = {
		preventDefault() {
			if (prevented) return;
			prevented = true;
			invoke('hold_window_close').catch((err) => {
				console.error('[window] la retenue de la fermeture a échoué :', err);
			});
		},
		get defaultPrevented() {
			return prevented;
		}
	};
	const outcomes = await Promise.allSettled([...closeHandlers].map(async (handler) => handler(event)));
	for (const outcome of outcomes) {
		if (outcome.status === 'rejected') {
			console.error('[window] un gestionnaire de fermeture a échoué :', outcome.reason);
		}
	}
	if (prevented) return;
	try {
		await invoke('plugin:window|destroy');
	} catch (err) {
		console.error('[window] la fermeture de la fenêtre a échoué :', err);
	}
}

function addCloseHandler(handler: CloseRequestedHandler): Promise<UnlistenFn> {
	closeHandlers.add(handler);
	if (!closeSubscription) {
		const token = {};
		const ready = listen(WindowEvents.closeRequested, () => {
			if (closeSubscription?.token === token) void answerCloseRequest();
		});
		closeSubscription = { token, ready };
	}
	const { ready } = closeSubscription;
	return ready.then(() => () => {
		if (!closeHandlers.delete(handler) || closeHandlers.size > 0 || !closeSubscription) return;
		const last = closeSubscription;
		closeSubscription = null;
		void last.ready.then((unlisten) => unlisten());
	});
}

async function listenAll(subscriptions: Promise<UnlistenFn>[]): Promise<UnlistenFn> {
	const unlisteners = await Promise.all(subscriptions);
	return () => unlisteners.forEach((u) => u());
}

export class AppWindow {
	/** `label` absent: the window the page runs in. */
	constructor(readonly label?: string) {}

	private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
		return invoke<T>(`plugin:window|${command}`, this.label ? { label: this.label, ...args } : args);
	}

	minimize = (): Promise<void> => this.call('minimize');
	maximize = (): Promise<void> => this.call('maximize');
	unmaximize = (): Promise<void> => this.call('unmaximize');
	toggleMaximize = (): Promise<void> => this.call('toggle_maximize');
	isMaximized = (): Promise<boolean> => this.call('is_maximized');
	isMinimized = (): Promise<boolean> => this.call('is_minimized');
	isFullscreen = (): Promise<boolean> => this.call('is_fullscreen');
	setFullscreen = (value: boolean): Promise<void> => this.call('set_fullscreen', { value });
	isFocused = (): Promise<boolean> => this.call('is_focused');
	/** Asks the window to close, as its close button does (the close handlers decide). */
	close = (): Promise<void> => this.call('close');
	/** Closes the window without asking its close handlers. */
	destroy = (): Promise<void> => this.call('destroy');
	/** Call from the mouse-down of a drag region while the button is held. */
	startDragging = (): Promise<void> => this.call('start_dragging');
	theme = (): Promise<Theme> => this.call('theme');
	setTheme = (theme: Theme | null): Promise<void> => this.call('set_theme', { theme });
	title = (): Promise<string> => this.call('title');
	scaleFactor = (): Promise<number> => this.call('scale_factor');
	innerSize = (): Promise<PhysicalSize> => this.call('inner_size');
	outerPosition = (): Promise<PhysicalPosition> => this.call('outer_position');

	onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
		return listen<PhysicalSize>(WindowEvents.resize, (e) => handler(e.payload));
	}
	onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn> {
		return listen<PhysicalPosition>(WindowEvents.move, (e) => handler(e.payload));
	}
	onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
		return listenAll([
			listen(WindowEvents.focus, () => handler(true)),
			listen(WindowEvents.blur, () => handler(false))
		]);
	}
	/**
	 * Told of each close request of the page's own window (not of another label's); see
	 * `CloseRequestedEvent`.
	 */
	onCloseRequested(handler: CloseRequestedHandler): Promise<UnlistenFn> {
		return addCloseHandler(handler);
	}
	/** Files dragged over and dropped on the window, with absolute paths. */
	onDragDrop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
		type WithPaths = { paths: string[]; position: PhysicalPosition };
		return listenAll([
			listen<WithPaths>(WindowEvents.dragEnter, (e) => handler({ type: 'enter', ...e.payload })),
			listen<{ position: PhysicalPosition }>(WindowEvents.dragOver, (e) => handler({ type: 'over', ...e.payload })),
			listen<WithPaths>(WindowEvents.dragDrop, (e) => handler({ type: 'drop', ...e.payload })),
			listen(WindowEvents.dragLeave, () => handler({ type: 'leave' }))
		]);
	}
}

export function getCurrentWindow(): AppWindow {
	return new AppWindow();
}
