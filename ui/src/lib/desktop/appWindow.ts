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
	close = (): Promise<void> => this.call('close');
	/** Closes the window without a close request. */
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
	/** Told before the window closes (the host decides whether it does). */
	onCloseRequested(handler: () => void): Promise<UnlistenFn> {
		return listen(WindowEvents.closeRequested, () => handler());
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
